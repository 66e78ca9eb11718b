#include "core/service/sync_snapshots.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/common/text_set.hpp"
#include "core/domain/glob.hpp"
#include "core/domain/stale_change.hpp"
#include "core/domain/validation.hpp"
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
    bool contains(std::string_view text) const { return seen_.contains(text); }
    std::vector<std::string> take() { return std::move(texts_); }

private:
    std::vector<std::string> texts_;
    TextSet seen_;
};

bool exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Row deletions here are housekeeping: a failure leaves the row for next time.
void forget_pending(sqlite::Connection& connection, const std::string& project_id, std::string_view path) {
    (void)PendingQueueRepository::delete_for_path(connection, project_id, path);
}

SnapshotEntry absent_entry(std::string_view path) { return SnapshotEntry{.relative_path = std::string(path)}; }

SnapshotEntry present_entry(std::string_view path, const ScannedResource& scanned) {
    return SnapshotEntry{
        .relative_path = std::string(path), .content_hash = scanned.content_hash, .size_bytes = scanned.size_bytes};
}

SnapshotEntry hashed_entry(std::string_view path, std::string_view hash) {
    return SnapshotEntry{.relative_path = std::string(path), .content_hash = std::string(hash)};
}

SnapshotEntry remote_entry(const ManifestResource& resource, const std::optional<std::string>& version) {
    return SnapshotEntry{.relative_path = resource.relative_path,
                         .content_hash = resource.hash,
                         .size_bytes = resource.size_bytes,
                         .remote_version_id = version,
                         .origin = resource.origin()};
}

}  // namespace

std::optional<std::string> first_remote_version_id(const std::vector<FileState>& states) {
    for (const FileState& state : states) {
        if (state.remote_version_id) return state.remote_version_id;
    }
    return std::nullopt;
}

namespace {

using StoredState = PlanningFileStates::State;

std::optional<std::string> copy_of(const std::optional<std::string_view>& text) {
    if (!text) return std::nullopt;
    return std::string(*text);
}

// Which stored paths reach the scan as known paths: those in normal form that
// hold no glob characters. Any other is given as an include pattern, read as
// such texts always were.
bool is_known_path(std::string_view path) { return !is_glob_pattern(path) && is_normalized_relative_path(path); }

// A reconciliation in three steps: what the database says, the scan of the
// folder, and the snapshots with the rows they make obsolete. Only the first
// and last need the database.
class SnapshotReconciliation {
public:
    SnapshotReconciliation(const Project& project, const CloudManifest* remote_manifest,
                           std::optional<std::string> current_remote_version)
        : project_(project), remote_manifest_(remote_manifest), current_remote_version_(std::move(current_remote_version)) {}

    // The remote side, once known: `finish` builds the remote snapshot from it.
    void use_remote(const CloudManifest* remote_manifest, std::optional<std::string> current_remote_version) {
        remote_manifest_ = remote_manifest;
        current_remote_version_ = std::move(current_remote_version);
    }

    Result<void> read_database(sqlite::Connection& connection) {
        auto states = FileStateRepository::list_for_planning(connection, project_.id);
        if (!states) return fail(std::move(states.error()));
        states_ = std::move(*states);
        const std::vector<StoredState>& stored = states_.states();
        snapshots_.base.reserve(stored.size());
        for (const StoredState& state : stored) {
            if (!snapshots_.base_remote_version) snapshots_.base_remote_version = copy_of(state.remote_version_id);
            if (state.base_hash && !is_restore_backup_path(state.relative_path)) {
                snapshots_.base.push_back(SnapshotEntry{.relative_path = std::string(state.relative_path),
                                                        .content_hash = copy_of(state.base_hash),
                                                        .remote_version_id = copy_of(state.remote_version_id)});
            }
            // The fingerprints stored beside the states: a file that still looks as one says is not read again.
            if (state.fingerprint) fingerprints_.push_back({state.relative_path, *state.fingerprint});
        }
        memory_.known_in_order = fingerprints_;

        // Scan what the defaults find, plus every path the project tracks, synced or queued.
        IncludeList include;
        for (const std::string& pattern : default_context_patterns().include_patterns) include.add(pattern);
        auto tracked = TrackedContextRepository::list_for_project(connection, project_.id);
        if (!tracked) return fail(std::move(tracked.error()));
        for (const TrackedContext& context : *tracked) {
            if (context.is_active) include.add(context.relative_path);
        }
        std::vector<std::string_view> known;
        known.reserve(stored.size());
        const auto add_stored = [&](std::string_view path) {
            if (is_known_path(path)) {
                known.push_back(path);
            } else {
                include.add(std::string(path));
            }
        };
        for (const StoredState& state : stored) {
            if (!is_ignored_path(state.relative_path) || state.base_hash) add_stored(state.relative_path);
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
            add_stored(change.relative_path);
            pending_by_path_[change.relative_path] = &change;  // the latest row of a path wins
        }
        // Each known path once, and none the patterns name already. The states'
        // paths come in order; only queued ones can be out of it.
        if (!std::is_sorted(known.begin(), known.end())) std::sort(known.begin(), known.end());
        known.erase(std::unique(known.begin(), known.end()), known.end());
        std::erase_if(known, [&](std::string_view path) { return include.contains(path); });
        known_paths_ = std::move(known);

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
        return {};
    }

    Result<void> scan() {
        auto scan = scan_local_context(*project_.local_path, selection_,
                                       {.memory = &memory_, .resources_only = true, .known_paths = known_paths_});
        if (!scan) return fail(std::move(scan.error()));
        scan_ = std::move(*scan);
        return {};
    }

    SyncSnapshots finish(sqlite::Connection& connection) {
        const std::string& folder = *project_.local_path;
        // Rows to delete are gathered during the walk and deleted after it,
        // with the fingerprints learned, in one transaction when there are any.
        std::vector<std::string_view> forget_pending_of;
        std::vector<std::string_view> forget_state_of;

        // Every path once, in byte order: one walk over the scan, the queue, the
        // file states and the manifest's paths, each in that order.
        std::vector<std::pair<std::string_view, const PendingChange*>> pending(pending_by_path_.begin(),
                                                                               pending_by_path_.end());
        std::ranges::sort(pending, {}, &std::pair<std::string_view, const PendingChange*>::first);
        const std::vector<StoredState>& stored = states_.states();
        std::vector<std::string_view> listed;
        if (remote_manifest_ != nullptr) {
            listed.reserve(remote_manifest_->tracked_resources.size());
            for (const ManifestResource& resource : remote_manifest_->tracked_resources) {
                listed.emplace_back(resource.relative_path);
            }
            if (!std::is_sorted(listed.begin(), listed.end())) std::sort(listed.begin(), listed.end());
        }
        const std::vector<ScannedResource>& scanned_files = scan_.resources;
        std::size_t next_scanned = 0;
        std::size_t next_pending = 0;
        std::size_t next_state = 0;
        std::size_t next_listed = 0;
        snapshots_.local.reserve(std::max(scanned_files.size(), stored.size()));
        while (true) {
            std::optional<std::string_view> next;
            const auto consider = [&next](std::string_view path) {
                if (!next || path < *next) next = path;
            };
            if (next_scanned < scanned_files.size()) consider(scanned_files[next_scanned].relative_path);
            if (next_pending < pending.size()) consider(pending[next_pending].first);
            if (next_state < stored.size()) consider(stored[next_state].relative_path);
            if (next_listed < listed.size()) consider(listed[next_listed]);
            if (!next) break;
            const std::string_view path = *next;
            const ScannedResource* scanned = nullptr;
            const PendingChange* change = nullptr;
            const StoredState* state = nullptr;
            if (next_scanned < scanned_files.size() && scanned_files[next_scanned].relative_path == path) {
                scanned = &scanned_files[next_scanned++];
            }
            if (next_pending < pending.size() && pending[next_pending].first == path) {
                change = pending[next_pending++].second;
            }
            if (next_state < stored.size() && stored[next_state].relative_path == path) {
                state = &stored[next_state++];
            }
            while (next_listed < listed.size() && listed[next_listed] == path) ++next_listed;

            if (is_restore_backup_path(path)) {
                // Stays on disk for the user, and a copy listed in the store stays there:
                // the run plans nothing for it either way.
                forget_pending_of.push_back(path);
                if (state != nullptr) forget_state_of.push_back(path);
                continue;
            }
            if (change != nullptr && scanned != nullptr &&
                is_stale_change(*change, state != nullptr ? copy_of(state->base_hash) : std::nullopt,
                                scanned->content_hash)) {
                forget_pending_of.push_back(path);
                change = nullptr;
            }
            if (is_ignored_path(path)) {
                if (has_base(state)) {
                    // Synced once and now in an ignored place: gone, as far as syncing goes.
                    snapshots_.local.push_back(absent_entry(path));
                } else {
                    forget_pending_of.push_back(path);
                    forget_state_of.push_back(path);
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
                if (is_plain_file(folder + "/" + std::string(path))) {
                    snapshots_.local.push_back(hashed_entry(path, *change->content_hash));
                } else if (exists(folder)) {
                    // A file created and gone again before any sync: nothing left to track.
                    forget_pending_of.push_back(path);
                } else {
                    snapshots_.local.push_back(hashed_entry(path, *change->content_hash));
                }
            }
        }

        if (remote_manifest_ != nullptr) {
            snapshots_.remote.reserve(remote_manifest_->tracked_resources.size());
            for (const ManifestResource& resource : remote_manifest_->tracked_resources) {
                if (is_restore_backup_path(resource.relative_path)) continue;
                snapshots_.remote.push_back(remote_entry(resource, current_remote_version_));
            }
        } else {
            snapshots_.remote = snapshots_.base;
        }
        settle_rows(connection, forget_pending_of, forget_state_of);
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
    const StoredState* state_of(std::string_view path) const {
        const std::vector<StoredState>& stored = states_.states();
        const auto found = std::ranges::lower_bound(stored, path, {}, &StoredState::relative_path);
        return found != stored.end() && found->relative_path == path ? &*found : nullptr;
    }

    static bool has_base(const StoredState* state) { return state != nullptr && state->base_hash.has_value(); }

    // The rows the snapshots made obsolete go, and what the scan read is
    // remembered for the next one: all in one transaction, none without a write.
    // A failure only leaves a row for next time, or costs a read.
    void settle_rows(sqlite::Connection& connection, const std::vector<std::string_view>& pending_paths,
                     const std::vector<std::string_view>& state_paths) {
        if (pending_paths.empty() && state_paths.empty() && memory_.learned.empty()) return;
        auto transaction = sqlite::Transaction::begin(connection);
        for (const std::string_view path : pending_paths) forget_pending(connection, project_.id, path);
        for (const std::string_view path : state_paths) (void)FileStateRepository::remove(connection, project_.id, path);
        (void)FileStateRepository::record_fingerprints(connection, project_.id, memory_.learned);
        if (transaction) (void)transaction->commit();
    }

    Project project_;
    const CloudManifest* remote_manifest_;
    std::optional<std::string> current_remote_version_;
    PlanningFileStates states_;
    std::vector<PendingChange> pending_;
    std::unordered_map<std::string_view, const PendingChange*> pending_by_path_;
    std::vector<std::string_view> known_paths_;
    std::vector<KnownFingerprint> fingerprints_;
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
    auto scan = SnapshotScan::begin(db, project);
    if (!scan) return fail(std::move(scan.error()));
    return std::move(*scan).finish(db, remote_manifest, current_remote_version, unrecorded);
}

struct SnapshotScan::State {
    explicit State(const Project& project) : reconciliation(project, nullptr, std::nullopt) {}
    SnapshotReconciliation reconciliation;
};

SnapshotScan::SnapshotScan(std::unique_ptr<State> state) : state_(std::move(state)) {}
SnapshotScan::SnapshotScan(SnapshotScan&&) noexcept = default;
SnapshotScan& SnapshotScan::operator=(SnapshotScan&&) noexcept = default;
SnapshotScan::~SnapshotScan() = default;

Result<SnapshotScan> SnapshotScan::begin(DatabaseHandle& db, const Project& project) {
    auto state = std::make_unique<State>(project);
    {
        auto lock = db.lock();
        if (auto read = state->reconciliation.read_database(lock.connection()); !read) return fail(std::move(read.error()));
    }
    if (auto scanned = state->reconciliation.scan(); !scanned) return fail(std::move(scanned.error()));
    return SnapshotScan(std::move(state));
}

Result<SyncSnapshots> SnapshotScan::finish(DatabaseHandle& db, const CloudManifest* remote_manifest,
                                           const std::optional<std::string>& current_remote_version,
                                           std::vector<std::pair<std::string, FileFingerprint>>* unrecorded) && {
    state_->reconciliation.use_remote(remote_manifest, current_remote_version);
    SyncSnapshots snapshots = [&] {
        auto lock = db.lock();
        return state_->reconciliation.finish(lock.connection());
    }();
    if (unrecorded != nullptr) *unrecorded = state_->reconciliation.take_unrecorded();
    return snapshots;
}

}  // namespace quillset
