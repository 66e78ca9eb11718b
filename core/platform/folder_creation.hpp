#pragma once

#include <filesystem>
#include <system_error>

namespace quillset {

// Creates `folder` and every missing folder above it, as `mkdir -p` does,
// following links on the way. Each folder is created and opened by its name
// inside the one before it, so the cost is linear in the depth; creating each
// by its full path costs the square of it, and the standard library's walk
// gives up at a thousand missing levels. A folder that exists costs one
// check. Answers the first failure, with the folders made before it left in
// place.
std::error_code create_folders(const std::filesystem::path& folder);

}  // namespace quillset
