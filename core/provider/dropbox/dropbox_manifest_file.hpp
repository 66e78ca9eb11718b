#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/error.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"
#include "core/provider/dropbox/dropbox_metadata.hpp"

namespace quillset {

// The project's "manifest.json" as Dropbox holds it: its bytes and metadata,
// none when the project has no manifest.
Result<std::optional<std::pair<std::string, DropboxMetadata>>> download_project_manifest(
    const DropboxClient& client, std::string_view token, std::string_view root, std::string_view project_key);

}  // namespace quillset
