#pragma once

#include <filesystem>
#include <string>

#include "core/common/unicode.hpp"

namespace quillset {

// A path for messages and logs. Paths are bytes, messages are text: bytes that
// are not UTF-8 become U+FFFD.
inline std::string shown(const std::filesystem::path& path) { return unicode::decode_lossy(path.native()); }

}  // namespace quillset
