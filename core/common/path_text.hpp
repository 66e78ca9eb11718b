#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/unicode.hpp"

namespace quillset {

// A path for messages and logs. Paths are bytes, messages are text: bytes that
// are not UTF-8 become U+FFFD.
inline std::string shown(const std::filesystem::path& path) { return unicode::decode_lossy(path.native()); }

// Calls `visit(name, end)` for each name of a "/"-separated path, in order,
// `end` being where the name ends in `path`; empty names are skipped. Stops
// early, answering false, when `visit` answers false.
template <typename Visit>
bool for_each_path_name(std::string_view path, Visit&& visit) {
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view name = path.substr(start, end - start);
        start = end + 1;
        if (!name.empty() && !visit(name, end)) return false;
    }
    return true;
}

}  // namespace quillset
