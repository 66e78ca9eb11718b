#pragma once

#include <string_view>

namespace quillset {

// The application's reverse-domain identifier: the service name of every
// credential-store entry.
inline constexpr std::string_view kApplicationIdentifier = "com.quillset.desktop";

}  // namespace quillset
