#include "core/service/sync_execution.hpp"

#include <algorithm>
#include <cerrno>
#include <set>

#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/hashing.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/platform/planned_write.hpp"
#include "core/platform/project_paths.hpp"
#include "core/service/sync/outside_edits.hpp"
#include "core/service/sync/owed_put_backs.hpp"
#include "core/service/sync/unlisted_uploads.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

using sync_steps::FetchedResource;
using sync_steps::record_run_failure;

// A file of the project as it went to the cloud.
struct PushedFile {
    std::string relative_path;
    std::string content_hash;  // of the bytes pushed
    std::uint64_t size_bytes = 0;
};

// A cloud file read for writing to disk once the batch is in.
struct FetchedDownload {
    const PlannedDownload* download;
    std::string bytes;
};

// A cloud file as it landed on disk.
struct WrittenDownload {
    const PlannedDownload* download;
    std::string content_hash;  // of the bytes written
};

// True when nothing is at the path any more, link or file.
bool vanished(std::string_view local_root, const std::string& relative_path) {
    struct stat info {};
    const std::string joined = std::string(local_root) + "/" + relative_path;
    return ::lstat(joined.c_str(), &info) != 0 && errno == ENOENT;
}

// The file to upload, checked to lie inside the project; none when it vanished since the scan.
Result<std::optional<fs::path>> upload_path(const SyncExecution& run, const ProjectRoot& root,
                                            const std::string& relative_path) {
    auto path = root.resolve(relative_path);
    if (!path) {
        if (vanished(run.local_root, relative_path)) return std::optional<fs::path>{};
        return fail(std::move(path.error()));
    }
    return std::optional<fs::path>(std::move(*path));
}

// Reads a file to upload; none when it vanished since the scan.
Result<std::optional<std::string>> read_upload(const SyncExecution& run, const ProjectRoot& root,
                                               const std::string& relative_path) {
    auto path = upload_path(run, root, relative_path);
    if (!path) return fail(std::move(path.error()));
    if (!*path) return std::optional<std::string>{};
    auto bytes = read_whole_file(**path);
    if (!bytes) {
        if (bytes.error() == std::errc::no_such_file_or_directory) return std::optional<std::string>{};
        return fail(ErrorCode::IoError, "Failed to read file for sync: " + bytes.error().message());
    }
    return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

Result<SyncResult> execute_sync_plan(const SyncExecution& run, const sync_steps::ProjectPlan& planned) {
    const SyncPlan& plan = planned.plan;
    const Clock& clock = run.container.clock();
    const bool apply_to_local = run.project.remote_ingest_policy == RemoteIngestPolicy::ApplyToLocal;
    std::vector<ResourceChange> batch;
    std::vector<std::string> committed;
    std::vector<std::string> deleted;
    std::vector<FetchedDownload> fetched;
    std::vector<PushedFile> pushed;
    std::vector<std::string_view> to_upload;
    to_upload.reserve(plan.uploads.size());
    for (const PlannedUpload& upload : plan.uploads) to_upload.emplace_back(upload.relative_path);
    for (const std::string& path : planned.put_backs) to_upload.emplace_back(path);
    // What the plan named and this run could not carry out: cloud copies it
    // could not fetch, and local files that changed while it ran.
    std::size_t unfetched = 0;
    std::size_t changed_meanwhile = 0;
    // Cloud files another device may still be writing, taken in once that time has passed,
    // and listed files whose bytes are gone from the cloud with no copy here.
    std::vector<HeldFile> waiting;
    std::vector<std::string> lost;

    if (apply_to_local) {
        for (const PlannedDownload& download : plan.downloads) {
            if (sync_steps::skip_ignored_path(download.relative_path, "download")) continue;
            auto resource = sync_steps::fetch_listed_resource(run.provider, run.key, download.relative_path,
                                                              download.remote_hash);
            if (!resource) {
                record_run_failure(run.container, run.project,
                                   fmt::format("Sync failed downloading '{}': {}", download.relative_path,
                                               resource.error().message));
                return fail(std::move(resource.error()));
            }
            if (resource->status == FetchedResource::Status::Fetched) {
                fetched.push_back({&download, std::move(resource->bytes)});
            } else if (resource->status == FetchedResource::Status::Missing &&
                       planned.planned_local_hash(download.relative_path)) {
                // The listed bytes are lost; the copy this device holds is the best there is.
                to_upload.push_back(download.relative_path);
            } else if (resource->status == FetchedResource::Status::Missing) {
                lost.push_back(download.relative_path);
            } else if (const HeldFile* held = outside_edits::held_at(run.manifest, download.relative_path)) {
                waiting.push_back(*held);
            } else {
                ++unfetched;  // changed again since the manifest was read
            }
        }
    }

    // The folder is resolved once; each file is still checked against it.
    std::optional<ProjectRoot> root;
    if (!to_upload.empty()) {
        auto opened = ProjectRoot::open(run.local_root);
        if (!opened) {
            record_run_failure(run.container, run.project, std::nullopt);
            return fail(std::move(opened.error()));
        }
        root.emplace(std::move(*opened));
    }
    // A provider that reads file sources copies each file as it writes it, so
    // the batch never holds the files' bytes; it refuses a file whose bytes are
    // no longer those the scan hashed, and the run plans again.
    const bool stream = run.provider.reads_file_sources();
    for (const std::string_view relative_view : to_upload) {
        const std::string relative_path(relative_view);
        if (is_ignored_path(relative_path)) continue;
        const auto hash = planned.planned_local_hash(relative_path);
        const auto size = planned.scanned_size(relative_path);
        if (stream && hash && size) {
            auto path = upload_path(run, *root, relative_path);
            if (!path) {
                record_run_failure(run.container, run.project, std::nullopt);
                return fail(std::move(path.error()));
            }
            if (!*path) continue;  // gone since the scan
            pushed.push_back({relative_path, *hash, *size});
            committed.push_back(relative_path);
            batch.push_back(ResourceChange::upsert_from(relative_path, {std::move(**path), *hash, *size}));
            continue;
        }
        auto bytes = read_upload(run, *root, relative_path);
        if (!bytes) {
            record_run_failure(run.container, run.project, std::nullopt);
            return fail(std::move(bytes.error()));
        }
        if (!*bytes) {  // gone since the scan
            ++changed_meanwhile;
            continue;
        }
        pushed.push_back({relative_path, hash_bytes_sha256(**bytes), (*bytes)->size()});
        committed.push_back(relative_path);
        batch.push_back(ResourceChange::upsert(relative_path, std::move(**bytes)));
    }

    std::optional<std::string> new_remote_version = run.base_remote_version;
    // A batch that committed but could not put back bytes its manifest lists:
    // what it owes kept at once, settled as committed, and the run still a failure.
    std::vector<OwedPutBack> owed;
    std::optional<AppError> put_back_error;
    if (!batch.empty() || !plan.remote_deletions.empty()) {
        // The manifest lists what this batch actually pushes, hashed from the pushed bytes.
        auto manifest = run.manifest.manifest ? Result<CloudManifest>(*run.manifest.manifest)
                                              : sync_steps::new_project_manifest(run.project, clock);
        if (!manifest) return fail(std::move(manifest.error()));
        std::vector<ManifestResource> listed;
        listed.reserve(pushed.size());
        for (const PushedFile& file : pushed) {
            // Bytes put back as the version listed keep their entry as it is.
            const ManifestResource* known = manifest->find_resource(file.relative_path);
            if (known != nullptr && lists_content(known->hash, file.content_hash) &&
                std::ranges::find(planned.put_backs, file.relative_path) != planned.put_backs.end()) {
                continue;
            }
            auto resource = ManifestResource::create(file.relative_path,
                                                     sync_steps::resource_type_for_path(file.relative_path),
                                                     file.content_hash, file.size_bytes, clock.now());
            if (!resource) return fail(std::move(resource.error()));
            listed.push_back(std::move(*resource));
        }
        if (auto upserted = manifest->upsert_resources(std::move(listed), clock); !upserted) {
            return fail(std::move(upserted.error()));
        }
        for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) {
            (void)manifest->remove_resource(deletion.relative_path, clock);
        }
        auto manifest_text = manifest->to_json();
        if (!manifest_text) return fail(std::move(manifest_text.error()));
        // Uploads before the manifest and deletions after it: a store that
        // applies change by change never lists a file it lacks.
        batch.push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*manifest_text),
                                               run.manifest.version));
        for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) {
            batch.push_back(ResourceChange::deletion(deletion.relative_path));
            deleted.push_back(deletion.relative_path);
        }

        // Remembered before they go out: a batch cut off before its manifest
        // leaves them in the store unlisted, and a later sync takes them back
        // or goes over them as this device's own, as this batch may over what
        // earlier ones left.
        auto remembered = unlisted_uploads::mark_own(run.container, run.project, batch);
        if (remembered) {
            // Gone before the batch goes out: it would only add to the run's peak.
            std::vector<UnlistedUpload> sending;
            sending.reserve(pushed.size());
            for (const PushedFile& file : pushed) sending.push_back({file.relative_path, file.content_hash});
            remembered = unlisted_uploads::remember(run.container, run.project, sending);
        }
        if (!remembered) {
            record_run_failure(run.container, run.project,
                               "Sync failed during batch execution: " + remembered.error().message);
            return fail(std::move(remembered.error()));
        }
        auto outcome = run.provider.apply_changes(run.key, batch);
        if (!outcome) {
            if (!is_stale_remote(outcome.error())) {
                record_run_failure(run.container, run.project,
                                   "Sync failed during batch execution: " + outcome.error().message);
            }
            return fail(std::move(outcome.error()));
        }
        new_remote_version = outcome->new_remote_version;
        put_back_error = owed_put_backs::keep_owed(run.container, run.project, *outcome);
        owed = std::move(outcome->owed_put_backs);
    }

    // The store has what this run planned against; now the local side.
    std::vector<WrittenDownload> written;
    std::vector<const PlannedLocalDeletion*> removed;
    // Another writer's files kept beside the paths written: what is where, told once the rest is settled.
    std::vector<std::string> kept_aside;
    const LocalWriteHooks& hooks = run.local_writes;
    if (apply_to_local) {
        // Each only while the local file is still what the plan saw, checked
        // in the same step as the change, so a save made meanwhile is kept.
        for (const FetchedDownload& download : fetched) {
            const std::string& path = download.download->relative_path;
            auto file = hooks.write_as_planned(run.local_root, path, download.bytes, planned.planned_local_hash(path));
            if (!file) return fail(std::move(file.error()));
            if (file->kept_aside) {
                kept_aside.push_back(kept_aside_message(fmt::format("'{}'", path), *file, "the cloud's copy"));
            }
            // The cloud's copy over a file that could not be put back is what is there: settled as written.
            if (!file->written) {
                log_info(sync_steps::kLogTarget, "Not replacing '{}': it changed during the sync",
                         unicode::decode_lossy(path));
                ++changed_meanwhile;
                continue;
            }
            written.push_back({download.download, std::move(file->written->content_hash)});
            committed.push_back(path);
        }
        for (const PlannedLocalDeletion& deletion : plan.local_deletions) {
            const std::string& path = deletion.relative_path;
            if (sync_steps::skip_ignored_path(path, "local deletion")) continue;
            auto gone = hooks.remove_as_planned(run.local_root, path, planned.planned_local_hash(path));
            if (!gone) return fail(std::move(gone.error()));
            if (!*gone) {
                log_info(sync_steps::kLogTarget, "Not removing '{}': it changed during the sync",
                         unicode::decode_lossy(path));
                ++changed_meanwhile;
                continue;
            }
            removed.push_back(&deletion);
            deleted.push_back(path);
        }
    }

    auto settled = sync_steps::settle_in_transaction(run.container, [&](sqlite::Connection& connection) -> Result<void> {
        const std::string& project_id = run.project.id;
        const auto store = [&](const std::string& path, const std::optional<std::string>& hash,
                               const std::optional<std::string>& remote_version) -> Result<void> {
            if (hash) {
                auto stored = sync_steps::store_base(connection, project_id, path, hash, remote_version, clock);
                if (!stored) return stored;
            }
            return sync_steps::as_void(PendingQueueRepository::delete_for_path(connection, project_id, path));
        };
        const auto drop = [&](const std::string& path) -> Result<void> {
            if (auto removed = sync_steps::as_void(FileStateRepository::remove(connection, project_id, path)); !removed) {
                return removed;
            }
            return store(path, std::nullopt, std::nullopt);
        };
        for (const WrittenDownload& download : written) {
            const PlannedDownload& planned_download = *download.download;
            auto done = store(planned_download.relative_path, download.content_hash,
                              planned_download.remote_version_id ? planned_download.remote_version_id
                                                                 : new_remote_version);
            if (!done) return done;
        }
        for (const PlannedLocalDeletion* deletion : removed) {
            if (auto done = drop(deletion->relative_path); !done) return done;
        }
        for (const PushedFile& file : pushed) {
            if (auto done = store(file.relative_path, file.content_hash, new_remote_version); !done) return done;
        }
        std::vector<std::string> gone_over;
        for (const PushedFile& file : pushed) gone_over.push_back(file.relative_path);
        for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) gone_over.push_back(deletion.relative_path);
        if (auto done = unlisted_uploads::forget_listed(connection, run.project, gone_over); !done) return done;
        if (auto done = owed_put_backs::forget_moved_on(connection, run.project, gone_over, owed); !done) return done;
        for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) {
            if (auto done = drop(deletion.relative_path); !done) return done;
        }
        for (const PlannedBaseAdvance& advance : plan.advance_base) {
            auto done = sync_steps::settle_base_advance(connection, project_id, advance, new_remote_version, clock);
            if (!done) return done;
        }
        // The run met no conflict and held nothing back: nothing a halt left stands any more.
        if (auto done = sync_steps::settle_halts(connection, project_id); !done) return fail(std::move(done.error()));
        // The states created here take what the scan learned of their files; only a later read is lost without.
        (void)FileStateRepository::record_fingerprints(connection, project_id, planned.unrecorded_fingerprints);
        return {};
    });
    if (!settled) return fail(std::move(settled.error()));
    const std::string kept_aside_note = fmt::format("{}", fmt::join(kept_aside, "; "));
    if (put_back_error) {
        if (!kept_aside.empty()) put_back_error->message += "; " + kept_aside_note;
        record_run_failure(run.container, run.project,
                           "Sync failed during batch execution: " + put_back_error->message);
        return fail(std::move(*put_back_error));
    }
    // The user's edit is safe but out of sight: the run says where, as a failure.
    if (!kept_aside.empty()) {
        record_run_failure(run.container, run.project, kept_aside_note);
        return fail(AppError::conflict(kept_aside_note));
    }
    // Listed, gone from the cloud and not here: no later sync of this device brings it; the user learns what does.
    if (!lost.empty()) {
        std::vector<std::string> named;
        for (const std::string& path : lost) named.push_back(fmt::format("'{}'", path));
        const bool one = lost.size() == 1;
        const std::string message = fmt::format(
            "{} {} listed in the cloud's manifest, but the cloud holds no bytes for {}; sync a device that holds {} "
            "to put {} back",
            fmt::join(named, ", "), one ? "is" : "are", one ? "it" : "them", one ? "the file" : "the files",
            one ? "it" : "them");
        record_run_failure(run.container, run.project, "Sync could not fetch every file: " + message);
        return fail(ErrorCode::NotFound, message);
    }

    const std::size_t c = committed.size();
    const std::size_t d = deleted.size();
    // A run that carried nothing out says so, and why, rather than claiming files.
    std::string summary;
    if (c + d > 0) {
        summary = fmt::format("Successfully synced {} file(s) (+{} upload/download(s), -{} deletion(s))", c + d, c, d);
        if (!waiting.empty()) summary += "; " + outside_edits::waiting_note(waiting);
    } else if (!waiting.empty() && unfetched == 0 && changed_meanwhile == 0) {
        summary = "Nothing synced yet: " + outside_edits::waiting_note(waiting);
    } else {
        summary = fmt::format("Nothing synced yet: {} cloud file(s) could not be fetched and {} local file(s) "
                              "changed during the sync; the next sync tries them again",
                              unfetched + waiting.size(), changed_meanwhile);
    }
    (void)run.container.record_sync_activity(run.project.id, SyncActivityStatus::Success, summary);
    SyncResult result;
    result.project_id = run.project.id;
    result.status = SyncActivityStatus::Success;
    result.committed_files = std::move(committed);
    result.deleted_files = std::move(deleted);
    result.new_remote_version = std::move(new_remote_version);
    result.operations_count = c + d;
    result.message = std::move(summary);
    return result;
}

}  // namespace quillset
