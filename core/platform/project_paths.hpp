#pragma once

#include <filesystem>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/path_rules.hpp"

namespace quillset {

// Resolves a target (relative to the project root, or absolute) to an absolute
// path proven to lie inside the canonical project root, following links.
// Existing targets come back canonical; missing ones as joined, so a writer can
// create them. Absolute means beginning with "/".
Result<std::filesystem::path> resolve_safe_project_path(const std::filesystem::path& project_root,
                                                        std::string_view target);

// The same for a path read from a remote manifest, which is untrusted: any ".."
// or absolute-looking text is refused outright.
Result<std::filesystem::path> resolve_remote_manifest_path(const std::filesystem::path& project_root,
                                                           std::string_view manifest_path);

// The entry a normalized relative path names itself: when it is a link, the
// link's own place (its folder resolved inside the root); otherwise `resolved`,
// the path's target from resolve_safe_project_path. Removing or replacing that
// entry never touches the file a link points to.
Result<std::filesystem::path> entry_at_path(const std::filesystem::path& project_root, const std::string& relative_path,
                                            std::filesystem::path resolved);

}  // namespace quillset
