#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/snapshot_records.hpp"

namespace quillset {

// At most this many pending changes (the oldest) take part in one reconciliation.
inline constexpr std::uint32_t kSnapshotPendingLimit = 1000;

// The remote version of the first file state, in the given order, that has one.
std::optional<std::string> first_remote_version_id(const std::vector<FileState>& states);

// Builds a project's base snapshot (its file states), local snapshot (a fresh scan
// of its folder, corrected by the pending-change queue) and remote snapshot (the
// manifest's resources, stamped with `current_remote_version`; without a manifest
// a copy of the base). On the way it deletes the queue and file-state rows of
// paths that can no longer be tracked (ignored paths never synced, pending creates
// of files that are gone); those are its only writes and stay done on failure.
// The caller holds the database lock.
Result<SyncSnapshots> reconcile_sync_snapshots(sqlite::Connection& connection, const Project& project,
                                               const CloudManifest* remote_manifest,
                                               const std::optional<std::string>& current_remote_version);

}  // namespace quillset
