#pragma once

#include <string_view>

namespace quillset {

// The product's name and version, one source for every place that shows them
// (the build's project version).
inline constexpr std::string_view kProductName = "Quillset";
std::string_view app_version();

}  // namespace quillset
