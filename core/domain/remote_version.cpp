/*
 * Builds the conflict error for a write that expected another remote version.
 */
#include "core/domain/remote_version.hpp"

#include <fmt/format.h>

#include "core/common/debug_text.hpp"

namespace quillset {

AppError stale_remote_version_error(std::string_view relative_path, std::string_view expected,
                                    const std::optional<std::string>& remote_revision) {
    // debug_optional_text keeps an absent revision distinct from an empty one: None against
    // Some("").
    return AppError(ErrorCode::ConflictError,
                    fmt::format("Stale remote version token for '{}': expected '{}', but remote is rev='{}'",
                                relative_path, expected, debug_optional_text(remote_revision)));
}

}  // namespace quillset
