#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/common/error.hpp"

namespace quillset {

// Moves the entry at the path (a link itself, never what it points to) to the
// first free "<path>.bak.<seconds>" or "<path>.bak.<seconds>.<n>", never over
// an earlier backup; answers the backup's relative path.
Result<std::string> move_aside(const std::filesystem::path& root, const std::string& relative_path,
                               std::int64_t seconds);

}  // namespace quillset
