#pragma once

#include <string_view>

#include "core/common/error.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/core_service_container.hpp"
#include "core/sync/line_diff.hpp"

namespace quillset {

// One file's local and remote text side by side, line by line, for the
// conflict dialog. Only finding the project, its provider and its folder can
// fail; a side that cannot be read (missing, binary, too large, outside the
// folder, cloud unreachable) comes back as empty text with no hash. The local
// hash is taken only inside the project folder. Takes no guard. Blocking.
Result<ConflictDiff> get_conflict_diff(const CoreServiceContainer& container, std::string_view project_id,
                                       std::string_view relative_path);

// Settles one conflicting file through the provider of the project's own
// connection; without one (none named, or it can no longer be built) the
// resolution runs without a provider. Takes no guard. Blocking.
Result<ConflictResolutionResult> resolve_project_conflict(const CoreServiceContainer& container,
                                                          std::string_view project_id, std::string_view relative_path,
                                                          const ConflictResolutionChoice& choice);

}  // namespace quillset
