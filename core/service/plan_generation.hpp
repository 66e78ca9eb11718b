#pragma once

#include <optional>
#include <string>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset {

// Builds the project's snapshots and plans them against `current_remote_version`
// (options default to 5 / no bulk deletions), then drops the uploads and downloads
// that an active keep-local-only or keep-remote-only decision already settled for
// the same content. A failed read of the decisions leaves the plan unfiltered.
// The caller holds the database lock.
Result<SyncPlan> generate_sync_plan(sqlite::Connection& connection, const Project& project,
                                    const CloudManifest* remote_manifest,
                                    const std::optional<std::string>& current_remote_version,
                                    const std::optional<SyncPlannerOptions>& options,
                                    const Clock& clock = SystemClock::instance());

}  // namespace quillset
