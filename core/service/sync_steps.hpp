#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/domain/context.hpp"
#include "core/common/error.hpp"
#include "core/common/file_fingerprint.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/sync_snapshots.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/snapshot_records.hpp"
#include "core/sync/sync_plan.hpp"
#include "core/sync/sync_result.hpp"

// Steps shared by the sync operations (the run, the preview apply, the
// reconciliation and the conflict resolution).
namespace quillset::sync_steps {

inline constexpr std::string_view kLogTarget = "quillset_core::sync_service";

// The kind of a manifest entry or context resource written by a sync
// operation: the path itself read as a kind name, else the file kind.
ContextResourceType resource_type_for_path(std::string_view relative_path);

// A manifest for a project the cloud holds none of yet: its key, its display
// name and a freshly generated last device id.
Result<CloudManifest> new_project_manifest(const Project& project, const Clock& clock);

// Stores the path's synchronized base: local hash = base hash = `hash`
// (neither when absent), the remote version, last sync now, no provider metadata.
Result<void> store_base(sqlite::Connection& connection, std::string_view project_id, std::string_view relative_path,
                        std::optional<std::string> hash, std::optional<std::string> remote_version,
                        const Clock& clock);

// Settles a base advance: the new base is stored, or, for a path gone from both
// sides, its state is forgotten (a base left behind would take the same bytes
// coming back later for a deletion to repeat); the path's queue rows are cleared.
Result<void> settle_base_advance(sqlite::Connection& connection, std::string_view project_id,
                                 const PlannedBaseAdvance& advance, const std::optional<std::string>& fallback_version,
                                 const Clock& clock);

// A repository write whose "changed anything" answer does not matter.
inline Result<void> as_void(Result<bool> written) {
    if (!written) return fail(std::move(written.error()));
    return {};
}

// Whether a halt of the project left conflicts or a review standing.
Result<bool> halt_stands(sqlite::Connection& connection, std::string_view project_id);

// A sync of the project completed: what its halts left standing, conflicts and
// review, is settled. Answers how many conflicts stood. Run it inside a transaction.
Result<std::uint64_t> settle_halts(sqlite::Connection& connection, std::string_view project_id);

// Runs `settle` in one transaction under the database lock: every row it
// writes is committed together, or none is.
Result<void> settle_in_transaction(const CoreServiceContainer& container,
                                   const std::function<Result<void>(sqlite::Connection&)>& settle);

// True, with a WARN, for a path that is never written or deleted in a project
// folder on the cloud's behalf.
bool skip_ignored_path(std::string_view relative_path, std::string_view action);

// The conflicts as one compact JSON array; empty text when they cannot be written.
std::string conflicts_json(const std::vector<SyncConflict>& conflicts);

// The snapshots of the project against the manifest (under the database lock)
// and the plan made from them, with the base remote version as both revisions.
struct ProjectPlan {
    SyncPlan plan;
    std::optional<std::string> base_remote_version;
    // The local snapshot the plan was made from, by path.
    std::vector<SnapshotEntry> local;
    // The fingerprints the plan's scan took of files that had no file state yet,
    // for the states a sync creates.
    std::vector<std::pair<std::string, FileFingerprint>> unrecorded_fingerprints;
    // Listed files the store lost that this device's copy puts back as listed.
    std::vector<std::string> put_backs;

    // The local file's hash as planned, none for absent.
    std::optional<std::string> planned_local_hash(std::string_view relative_path) const;
    // The size of the local file as the plan's scan read it; none for a file
    // absent or known only from the queue.
    std::optional<std::uint64_t> scanned_size(std::string_view relative_path) const;

private:
    const SnapshotEntry* local_entry(std::string_view relative_path) const;
};
Result<ProjectPlan> plan_project(const CoreServiceContainer& container, const Project& project,
                                 const std::optional<CloudManifest>& manifest);
// The same from a scan begun before the manifest was read.
Result<ProjectPlan> plan_scanned(const CoreServiceContainer& container, const Project& project,
                                 const std::optional<CloudManifest>& manifest, SnapshotScan scan);

// Connects the provider, reads the project's manifest and plans against it:
// what the previews start from.
struct CloudPlan {
    std::optional<CloudManifest> manifest;
    ProjectPlan planned;
};
Result<CloudPlan> connect_and_plan(const CoreServiceContainer& container, const Project& project,
                                   StorageProvider& provider);

// A listed resource read for applying locally, checked against the hash the manifest lists.
struct FetchedResource {
    enum class Status : std::uint8_t { Fetched, Missing, Mismatched };
    Status status = Status::Fetched;
    std::string bytes;  // Fetched only
};
// A resource whose bytes are gone (NOT_FOUND) or do not hash to `listed_hash`
// comes back without bytes, with a WARN; other failures are errors.
Result<FetchedResource> fetch_listed_resource(StorageProvider& provider, std::string_view key,
                                              const std::string& relative_path, std::string_view listed_hash);

// Halts on the plan's conflicts: they stand until settled, a conflict activity
// with the conflicts as details, one notification naming the first, and the
// conflict-form result. Conflicts that could not be kept standing are no
// conflicts a resolution can settle: the activity and the result say so.
SyncResult halt_on_conflicts(const CoreServiceContainer& container, const Project& project,
                             const std::vector<SyncConflict>& conflicts, std::string message);

// After a failed step of a run: every queued change of the project counts one
// more retry, and a failed activity is recorded when a summary is given.
void record_run_failure(const CoreServiceContainer& container, const Project& project,
                        std::optional<std::string> summary);

}  // namespace quillset::sync_steps
