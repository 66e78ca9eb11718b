#pragma once

#include <string_view>

#include "core/common/error.hpp"
#include "core/service/core_service_container.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// The one way a project's synchronization starts (commands, tray, scheduler).
// A project already being synchronized gets the already_syncing result at
// once, with no event. Otherwise it resolves the project's provider, emits
// "syncStarted", runs the sync, emits exactly one outcome event
// ("syncCompleted", "syncConflictDetected" or "syncError") and returns the
// run's result or error unchanged. A failed resolution emits only "syncError".
// Blocking: run it on a worker thread.
Result<SyncResult> sync_project(const CoreServiceContainer& container, std::string_view project_id);

}  // namespace quillset
