#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// CONFLICT_ERROR "Stale remote version token for '<path>': expected '<expected>',
// but remote is rev='<None | Some("...")>'": a write whose expected version
// no longer matches the stored one.
AppError stale_remote_version_error(std::string_view relative_path, std::string_view expected,
                                    const std::optional<std::string>& remote_revision);

}  // namespace quillset
