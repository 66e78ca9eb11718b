#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/context_file.hpp"

namespace quillset {

// Reads a text file inside the project root: refuses paths that leave it,
// anything but a regular file (at once: a named pipe or a device never holds
// the read), binary and non-UTF-8 content; files over 2 MiB come back hashed
// with empty content. The file is opened once and read as judged, whatever
// the path holds meanwhile; `between_check_and_read` runs in that moment
// (where tests change the path).
Result<ContextFileContent> read_context_file_checked(const std::filesystem::path& project_root,
                                                     std::string_view relative_path,
                                                     const std::function<void()>& between_check_and_read = {});

}  // namespace quillset
