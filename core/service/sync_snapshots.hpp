#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/file_fingerprint.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/db.hpp"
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
// Files whose fingerprint vouches for them are not read again; what the scan
// reads is fingerprinted on the paths' file states for the next time.
// The caller holds the database lock.
Result<SyncSnapshots> reconcile_sync_snapshots(sqlite::Connection& connection, const Project& project,
                                               const CloudManifest* remote_manifest,
                                               const std::optional<std::string>& current_remote_version);

// The same, taking the database lock itself: once to read the project's rows
// and once to finish, never while the folder is scanned. Rows another writer
// changes meanwhile are seen as they were when read, as if that writer had
// come after.
// `unrecorded`, when given, receives the fingerprints the scan took of files
// that have no file state yet.
Result<SyncSnapshots> reconcile_sync_snapshots(
    DatabaseHandle& db, const Project& project, const CloudManifest* remote_manifest,
    const std::optional<std::string>& current_remote_version,
    std::vector<std::pair<std::string, FileFingerprint>>* unrecorded = nullptr);

// The same in two steps, for a caller that reads the manifest meanwhile: the
// project's rows read and its folder scanned first (taking the database lock
// only to read), the snapshots finished once the remote side is known.
class SnapshotScan {
public:
    static Result<SnapshotScan> begin(DatabaseHandle& db, const Project& project);
    Result<SyncSnapshots> finish(DatabaseHandle& db, const CloudManifest* remote_manifest,
                                 const std::optional<std::string>& current_remote_version,
                                 std::vector<std::pair<std::string, FileFingerprint>>* unrecorded = nullptr) &&;

    SnapshotScan(SnapshotScan&&) noexcept;
    SnapshotScan& operator=(SnapshotScan&&) noexcept;
    ~SnapshotScan();

private:
    struct State;
    explicit SnapshotScan(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace quillset
