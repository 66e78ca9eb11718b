#pragma once

#include <string_view>

namespace quillset {

// The file at the root of a context repository whose presence marks the
// repository as initialized. Its content is never read back.
inline constexpr std::string_view kRepositorySentinelPath = ".quillset";
inline constexpr std::string_view kRepositorySentinelContent = "quillset-context-repo\nschema_version: 1\n";

// Every file the provider writes is a plain blob.
inline constexpr std::string_view kRegularFileMode = "100644";

}  // namespace quillset
