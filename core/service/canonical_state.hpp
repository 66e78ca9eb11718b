#pragma once

#include <optional>
#include <string>

#include "core/common/error.hpp"
#include "core/domain/canonical_sync.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/snapshot_records.hpp"

namespace quillset {

// The sync state of a project and each of its files, without planning. Builds the
// snapshots (so it may drop rows of paths that can no longer be tracked), then
// classifies every path; an active keep-local-only or keep-remote-only decision
// that still fits the file's hashes overrides the result. The caller holds the
// database lock.
Result<CanonicalSyncState> compute_canonical_sync_state(sqlite::Connection& connection, const Project& project,
                                                        const CloudManifest* remote_manifest, bool is_syncing,
                                                        bool is_offline, std::optional<std::string> active_provider,
                                                        std::optional<std::string> error_message);

// The same from snapshots already built (reconcile_sync_snapshots with no
// current remote version). The caller holds the database lock.
Result<CanonicalSyncState> canonical_sync_state_of(sqlite::Connection& connection, const Project& project,
                                                   const SyncSnapshots& snapshots, bool is_syncing, bool is_offline,
                                                   std::optional<std::string> active_provider,
                                                   std::optional<std::string> error_message);

}  // namespace quillset
