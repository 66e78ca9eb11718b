#pragma once

#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// The Dropbox path of one file of a project's store: "/projects/<key>/<path>"
// below the application's own app folder (a root of "", "Quillset" or
// "Apps/Quillset" once its slashes are trimmed), else
// "/<root>/projects/<key>/<path>". Key and path pass `normalize_relative_path`,
// whose errors are the only failures; the root is never refused.
Result<std::string> dropbox_remote_path(std::string_view root, std::string_view project_key,
                                        std::string_view relative_path);
// The project's folder itself: the same path without "/<path>".
Result<std::string> dropbox_project_folder(std::string_view root, std::string_view project_key);

}  // namespace quillset
