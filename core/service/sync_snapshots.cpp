#include "core/service/sync_snapshots.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/domain/stale_change.hpp"
#include "core/platform/project_paths.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "core/sync/local_scan.hpp"

namespace quillset {

namespace {

constexpr std::uint64_t kSnapshotMaxFileSizeBytes = 2 * 1024 * 1024;

// A list of texts in first-seen order, each once.
class IncludeList {
public:
    void add(const std::string& text) {
        if (seen_.insert(text).second) texts_.push_back(text);
    }
    std::vector<std::string> take() { return std::move(texts_); }

private:
    std::vector<std::string> texts_;
    std::unordered_set<std::string> seen_;
};

bool has_base(const FileState* state) { return state != nullptr && state->base_hash.has_value(); }

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Row deletions here are housekeeping: a failure leaves the row for next time.
void forget_pending(sqlite::Connection& connection, const std::string& project_id, const std::string& path) {
    (void)PendingQueueRepository::delete_for_path(connection, project_id, path);
}

SnapshotEntry absent_entry(const std::string& path) { return SnapshotEntry{.relative_path = path}; }

SnapshotEntry present_entry(const std::string& path, const ScannedResource& scanned) {
    return SnapshotEntry{.relative_path = path, .content_hash = scanned.content_hash, .size_bytes = scanned.size_bytes};
}

SnapshotEntry hashed_entry(const std::string& path, const std::string& hash) {
    return SnapshotEntry{.relative_path = path, .content_hash = hash};
}

SnapshotEntry remote_entry(const ManifestResource& resource, const std::optional<std::string>& version) {
    SnapshotEntry entry{.relative_path = resource.relative_path,
                        .content_hash = resource.hash,
                        .size_bytes = resource.size_bytes,
                        .remote_version_id = version};
    if (resource.metadata && resource.metadata->is_object()) {
        const auto origin = resource.metadata->find("origin");
        if (origin != resource.metadata->end() && origin->is_string()) entry.origin = origin->get<std::string>();
    }
    return entry;
}

}  // namespace

std::optional<std::string> first_remote_version_id(const std::vector<FileState>& states) {
    for (const FileState& state : states) {
        if (state.remote_version_id) return state.remote_version_id;
    }
    return std::nullopt;
}

namespace {

// A reconciliation in three steps: what the database says, the scan of the
// folder, and the snapshots with the rows they make obsolete. Only the first
// and last need the database.
class SnapshotReconciliation {
public:
    SnapshotReconciliation(const Project& project, const CloudManifest* remote_manifest,
                           const std::optional<std::string>& current_remote_version)
        : project_(project), remote_manifest_(remote_manifest), current_remote_version_(current_remote_version) {}

    Result<void> read_database(sqlite::Connection& connection) {
        auto states = FileStateRepository::list_for_project(connection, project_.id);
        if (!states) return fail(std::move(states.error()));
        states_ = std::move(*states);
        snapshots_.base_remote_version = first_remote_version_id(states_);
        for (const FileState& state : states_) {
            state_by_path_[state.relative_path] = &state;
            if (state.base_hash && !is_restore_backup_path(state.relative_path)) {
                snapshots_.base.push_back(SnapshotEntry{.relative_path = state.relative_path,
                                                        .content_hash = state.base_hash,
                                                        .remote_version_id = state.remote_version_id});
            }
        }

        // Scan what the defaults find, plus every path the project tracks or synced.
        IncludeList include;
        for (const std::string& pattern : default_context_patterns().include_patterns) include.add(pattern);
        auto tracked = TrackedContextRepository::list_for_project(connection, project_.id);
        if (!tracked) return fail(std::move(tracked.error()));
        for (const TrackedContext& context : *tracked) {
            if (context.is_active) include.add(context.relative_path);
        }
        for (const FileState& state : states_) {
            if (!is_ignored_path(state.relative_path) || state.base_hash) include.add(state.relative_path);
        }

        // A failed read of the queue counts as an empty queue.
        if (auto pending = PendingQueueRepository::list_pending(connection, project_.id, kSnapshotPendingLimit)) {
            pending_ = std::move(*pending);
        }
        for (const PendingChange& change : pending_) {
            if (is_ignored_path(change.relative_path) && !has_base(state_of(change.relative_path))) {
                forget_pending(connection, project_.id, change.relative_path);
                continue;
            }
            include.add(change.relative_path);
            pending_by_path_[change.relative_path] = &change;  // the latest row of a path wins
        }

        if (!project_.local_path) {
            return fail(AppError::validation(
                "Cannot reconcile sync snapshots: workspace has no local folder bound on this device."));
        }
        if (!exists(*project_.local_path)) {
            return fail(AppError::validation(fmt::format(
                "Cannot reconcile sync snapshots: local directory '{}' does not exist on disk.", *project_.local_path)));
        }
        selection_.include_patterns = include.take();
        selection_.include_default_secret_exclusions = true;
        selection_.include_default_build_exclusions = true;
        selection_.max_file_size_bytes = kSnapshotMaxFileSizeBytes;
        // A damaged fingerprint only costs a read of its file.
        if (auto known = FileStateRepository::list_fingerprints(connection, project_.id)) {
            memory_.known = std::move(*known);
        }
        return {};
    }

    Result<void> scan() {
        auto scan = scan_local_context(*project_.local_path, selection_, {.memory = &memory_, .resources_only = true});
        if (!scan) return fail(std::move(scan.error()));
        scan_ = std::move(*scan);
        return {};
    }

    SyncSnapshots finish(sqlite::Connection& connection) {
        const std::string& folder = *project_.local_path;
        std::unordered_map<std::string_view, const ScannedResource*> scanned_by_path;
        for (const ScannedResource& resource : scan_.resources) scanned_by_path[resource.relative_path] = &resource;

        // Every path once, in byte order.
        std::vector<std::string_view> views;
        views.reserve(scan_.resources.size() + pending_by_path_.size() + states_.size() +
                      (remote_manifest_ != nullptr ? remote_manifest_->tracked_resources.size() : 0));
        for (const ScannedResource& resource : scan_.resources) views.emplace_back(resource.relative_path);
        for (const auto& [path, change] : pending_by_path_) views.emplace_back(path);
        for (const FileState& state : states_) views.emplace_back(state.relative_path);
        if (remote_manifest_ != nullptr) {
            for (const ManifestResource& resource : remote_manifest_->tracked_resources) {
                views.emplace_back(resource.relative_path);
            }
        }
        std::sort(views.begin(), views.end());
        views.erase(std::unique(views.begin(), views.end()), views.end());

        for (const std::string_view view : views) {
            const std::string path(view);
            const FileState* state = state_of(path);
            const auto pending_found = pending_by_path_.find(path);
            const PendingChange* change = pending_found == pending_by_path_.end() ? nullptr : pending_found->second;
            const auto scanned_found = scanned_by_path.find(path);
            const ScannedResource* scanned = scanned_found == scanned_by_path.end() ? nullptr : scanned_found->second;

            if (is_restore_backup_path(path)) {
                // Stays on disk for the user, and a copy listed in the store stays there:
                // the run plans nothing for it either way.
                forget_pending(connection, project_.id, path);
                if (state != nullptr) (void)FileStateRepository::remove(connection, project_.id, path);
                continue;
            }
            if (change != nullptr && scanned != nullptr &&
                is_stale_change(*change, state != nullptr ? state->base_hash : std::nullopt, scanned->content_hash)) {
                forget_pending(connection, project_.id, path);
                change = nullptr;
            }
            if (is_ignored_path(path)) {
                if (has_base(state)) {
                    // Synced once and now in an ignored place: gone, as far as syncing goes.
                    snapshots_.local.push_back(absent_entry(path));
                } else {
                    forget_pending(connection, project_.id, path);
                    (void)FileStateRepository::remove(connection, project_.id, path);
                }
                continue;
            }
            if (change == nullptr) {
                if (scanned != nullptr) {
                    snapshots_.local.push_back(present_entry(path, *scanned));
                } else if (has_base(state)) {
                    snapshots_.local.push_back(absent_entry(path));
                }
                continue;
            }
            if (change->change_type == ChangeType::Delete) {
                snapshots_.local.push_back(absent_entry(path));
                continue;
            }
            // A create or modify that the scan did not find.
            if (scanned != nullptr) {
                snapshots_.local.push_back(present_entry(path, *scanned));
            } else if (state != nullptr) {
                if (state->current_local_hash) {
                    snapshots_.local.push_back(hashed_entry(path, *state->current_local_hash));
                } else if (state->base_hash) {
                    snapshots_.local.push_back(absent_entry(path));
                } else if (change->content_hash) {
                    snapshots_.local.push_back(hashed_entry(path, *change->content_hash));
                }
            } else if (change->content_hash) {
                if (is_plain_file(folder + "/" + path)) {
                    snapshots_.local.push_back(hashed_entry(path, *change->content_hash));
                } else if (exists(folder)) {
                    // A file created and gone again before any sync: nothing left to track.
                    forget_pending(connection, project_.id, path);
                } else {
                    snapshots_.local.push_back(hashed_entry(path, *change->content_hash));
                }
            }
        }

        if (remote_manifest_ != nullptr) {
            for (const ManifestResource& resource : remote_manifest_->tracked_resources) {
                if (is_restore_backup_path(resource.relative_path)) continue;
                snapshots_.remote.push_back(remote_entry(resource, current_remote_version_));
            }
        } else {
            snapshots_.remote = snapshots_.base;
        }
        // What the scan read is remembered for the next one; a failure only costs that.
        (void)FileStateRepository::record_fingerprints(connection, project_.id, memory_.learned);
        return std::move(snapshots_);
    }

    // The fingerprints taken of files without a file state, which `finish` could not record.
    std::vector<std::pair<std::string, FileFingerprint>> take_unrecorded() {
        std::vector<std::pair<std::string, FileFingerprint>> unrecorded;
        for (auto& [path, fingerprint] : memory_.learned) {
            if (state_of(path) == nullptr) unrecorded.emplace_back(std::move(path), std::move(fingerprint));
        }
        return unrecorded;
    }

private:
    const FileState* state_of(std::string_view path) const {
        const auto found = state_by_path_.find(path);
        return found == state_by_path_.end() ? nullptr : found->second;
    }

    const Project& project_;
    const CloudManifest* remote_manifest_;
    const std::optional<std::string>& current_remote_version_;
    std::vector<FileState> states_;
    std::unordered_map<std::string_view, const FileState*> state_by_path_;
    std::vector<PendingChange> pending_;
    std::unordered_map<std::string_view, const PendingChange*> pending_by_path_;
    ContextSelection selection_;
    HashMemory memory_;
    ContextScanResult scan_;
    SyncSnapshots snapshots_;
};

}  // namespace

Result<SyncSnapshots> reconcile_sync_snapshots(sqlite::Connection& connection, const Project& project,
                                               const CloudManifest* remote_manifest,
                                               const std::optional<std::string>& current_remote_version) {
    SnapshotReconciliation reconciliation(project, remote_manifest, current_remote_version);
    if (auto read = reconciliation.read_database(connection); !read) return fail(std::move(read.error()));
    if (auto scanned = reconciliation.scan(); !scanned) return fail(std::move(scanned.error()));
    return reconciliation.finish(connection);
}

Result<SyncSnapshots> reconcile_sync_snapshots(DatabaseHandle& db, const Project& project,
                                               const CloudManifest* remote_manifest,
                                               const std::optional<std::string>& current_remote_version,
                                               std::vector<std::pair<std::string, FileFingerprint>>* unrecorded) {
    SnapshotReconciliation reconciliation(project, remote_manifest, current_remote_version);
    {
        auto lock = db.lock();
        if (auto read = reconciliation.read_database(lock.connection()); !read) return fail(std::move(read.error()));
    }
    if (auto scanned = reconciliation.scan(); !scanned) return fail(std::move(scanned.error()));
    SyncSnapshots snapshots = [&] {
        auto lock = db.lock();
        return reconciliation.finish(lock.connection());
    }();
    if (unrecorded != nullptr) *unrecorded = reconciliation.take_unrecorded();
    return snapshots;
}

}  // namespace quillset
