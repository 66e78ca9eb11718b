#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/diagnostics.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/file_watcher.hpp"
#include "core/storage/db.hpp"

// The file watcher and the pending-change queue as the commands, the tray and
// the exit paths use them. Where both locks are needed the database lock comes
// first, then the watcher slot's.
namespace quillset {

// "stopped", no projects and the pending count (0 when it cannot be read) when the slot is empty.
Result<WatcherHealth> watcher_health(DatabaseHandle& db, WatcherSlot& slot);

// The pending changes this flush recorded; an empty list when the slot is empty.
Result<std::vector<PendingChange>> flush_watcher(DatabaseHandle& db, WatcherSlot& slot);

// One path of one project, evaluated as a watcher event would be. "NOT_FOUND"
// for an unknown id; "VALIDATION_ERROR" "Cannot evaluate change for project
// without local directory" for a cloud-only workspace.
Result<std::optional<PendingChange>> evaluate_project_file_change(DatabaseHandle& db, std::string_view project_id,
                                                                  std::string_view relative_path);

// With a project: all its rows, every status, oldest first, no limit. Without:
// the newest `limit` rows (100 when none is given) of every project.
Result<std::vector<PendingChange>> query_pending_changes(DatabaseHandle& db, std::optional<std::string_view> project_id,
                                                         std::optional<std::uint32_t> limit);

// True when a row with the id was deleted.
Result<bool> delete_pending_change(DatabaseHandle& db, std::string_view pending_change_id);

}  // namespace quillset
