#include "core/service/sync_execution.hpp"

#include <cerrno>
#include <map>

#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/platform/file_writer.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/project_paths.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

namespace {

using sync_steps::record_run_failure;

// A file of the project as it went to the cloud.
struct PushedFile {
    std::string relative_path;
    std::string content_hash;  // of the bytes pushed
    std::uint64_t size_bytes = 0;
};

// A cloud file as it landed on disk.
struct WrittenDownload {
    const PlannedDownload* download;
    std::string content_hash;  // of the bytes written
};

}  // namespace

Result<SyncResult> execute_sync_plan(const SyncExecution& run, const SyncPlan& plan) {
    const bool apply_to_local = run.project.remote_ingest_policy == RemoteIngestPolicy::ApplyToLocal;
    std::vector<ResourceChange> batch;
    std::vector<std::string> committed;
    std::vector<std::string> deleted;
    std::vector<WrittenDownload> written;
    std::vector<const PlannedLocalDeletion*> removed;
    std::vector<PushedFile> pushed;

    if (apply_to_local) {
        for (const PlannedDownload& download : plan.downloads) {
            if (sync_steps::skip_ignored_path(download.relative_path, "download")) continue;
            auto bytes = run.provider.read_resource(run.key, download.relative_path);
            if (!bytes) {
                record_run_failure(run.container, run.project,
                                   fmt::format("Sync failed downloading '{}': {}", download.relative_path,
                                               bytes.error().message));
                return fail(std::move(bytes.error()));
            }
            auto file = write_project_file_bytes(run.local_root, download.relative_path, *bytes);
            if (!file) return fail(std::move(file.error()));
            written.push_back({&download, std::move(file->content_hash)});
            committed.push_back(download.relative_path);
        }
        for (const PlannedLocalDeletion& deletion : plan.local_deletions) {
            if (sync_steps::skip_ignored_path(deletion.relative_path, "local deletion")) continue;
            if (auto gone = sync_steps::remove_local_file(run.local_root, deletion.relative_path); !gone) {
                return fail(std::move(gone.error()));
            }
            removed.push_back(&deletion);
            deleted.push_back(deletion.relative_path);
        }
    }

    for (const PlannedUpload& upload : plan.uploads) {
        if (is_ignored_path(upload.relative_path)) continue;
        auto path = resolve_safe_project_path(run.local_root, upload.relative_path);
        if (!path) return fail(std::move(path.error()));
        auto bytes = read_whole_file(*path);
        if (!bytes) {
            if (bytes.error() == std::errc::no_such_file_or_directory) continue;  // gone since the scan
            record_run_failure(run.container, run.project, std::nullopt);
            return fail(ErrorCode::IoError, "Failed to read file for sync: " + bytes.error().message());
        }
        pushed.push_back({upload.relative_path, hash_bytes_sha256(*bytes), bytes->size()});
        committed.push_back(upload.relative_path);
        batch.push_back(ResourceChange::upsert(upload.relative_path, std::move(*bytes)));
    }
    for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) {
        batch.push_back(ResourceChange::deletion(deletion.relative_path));
        deleted.push_back(deletion.relative_path);
    }

    std::optional<std::string> new_remote_version = run.base_remote_version;
    if (!batch.empty()) {
        // The manifest lists what this batch actually pushes, hashed from the pushed bytes.
        auto manifest = run.manifest ? Result<CloudManifest>(*run.manifest)
                                     : sync_steps::new_project_manifest(run.project, run.container.clock());
        if (!manifest) return fail(std::move(manifest.error()));
        for (const PushedFile& file : pushed) {
            auto resource = ManifestResource::create(file.relative_path,
                                                     sync_steps::resource_type_for_path(file.relative_path),
                                                     file.content_hash, file.size_bytes, run.container.clock().now());
            if (!resource) return fail(std::move(resource.error()));
            if (auto upserted = manifest->upsert_resource(std::move(*resource), run.container.clock()); !upserted) {
                return fail(std::move(upserted.error()));
            }
        }
        for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) {
            (void)manifest->remove_resource(deletion.relative_path, run.container.clock());
        }
        auto manifest_text = manifest->to_json();
        if (!manifest_text) return fail(std::move(manifest_text.error()));
        batch.push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*manifest_text)));

        auto outcome = run.provider.apply_changes(run.key, batch);
        if (!outcome) {
            record_run_failure(run.container, run.project,
                               "Sync failed during batch execution: " + outcome.error().message);
            return fail(std::move(outcome.error()));
        }
        new_remote_version = outcome->new_remote_version;
    }

    const Clock& clock = run.container.clock();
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
            const PlannedDownload& planned = *download.download;
            auto done = store(planned.relative_path, download.content_hash,
                              planned.remote_version_id ? planned.remote_version_id : new_remote_version);
            if (!done) return done;
        }
        for (const PlannedLocalDeletion* deletion : removed) {
            if (auto done = drop(deletion->relative_path); !done) return done;
        }
        for (const PushedFile& file : pushed) {
            if (auto done = store(file.relative_path, file.content_hash, new_remote_version); !done) return done;
        }
        for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) {
            if (auto done = drop(deletion.relative_path); !done) return done;
        }
        for (const PlannedBaseAdvance& advance : plan.advance_base) {
            auto done = store(advance.relative_path, advance.new_base_hash,
                              advance.remote_version_id ? advance.remote_version_id : new_remote_version);
            if (!done) return done;
        }
        return {};
    });
    if (!settled) return fail(std::move(settled.error()));

    const std::size_t c = committed.size();
    const std::size_t d = deleted.size();
    std::string summary =
        fmt::format("Successfully synced {} file(s) (+{} upload/download(s), -{} deletion(s))", c + d, c, d);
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
