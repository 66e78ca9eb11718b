/*
 * Takes the cloud's planned changes into the database alone, so the app can show them while the
 * project folder stays as it is. The plan comes from sync_steps; its downloads become context
 * resource rows, its local deletions remove such rows, and queued changes for the paths concerned
 * are dropped. The rows are written under one database lock, after which the activity is recorded
 * and the result is built from the stored paths.
 */
#include "core/service/remote_ingest.hpp"

#include <fmt/format.h>

#include "core/domain/context_file.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

namespace {

// The kind the manifest lists for the path, else the one its path gives.
ContextResourceType preview_kind(const std::optional<CloudManifest>& manifest, const std::string& relative_path) {
    if (manifest) {
        for (const ManifestResource& resource : manifest->tracked_resources) {
            if (resource.relative_path == relative_path) return resource.resource_type;
        }
    }
    return resource_type_for_path(relative_path);
}

}  // namespace

Result<SyncResult> ingest_remote_preview_only(const CoreServiceContainer& container, const Project& project,
                                              StorageProvider& provider) {
    auto cloud = sync_steps::connect_and_plan(container, project, provider);
    if (!cloud) return fail(std::move(cloud.error()));
    // Refers into cloud, which must therefore outlive every use of the plan below.
    const SyncPlan& plan = cloud->planned.plan;

    // Each row stands on its own: one that cannot be written is skipped, and
    // the copies stored before a failure stay.
    std::vector<std::string> ingested;
    {
        auto lock = container.db().lock();
        sqlite::Connection& connection = lock.connection();
        for (const PlannedDownload& download : plan.downloads) {
            const std::string& path = download.relative_path;
            (void)PendingQueueRepository::delete_for_path(connection, project.id, path);
            // A size missing from the plan stays unset, so an unknown size is not mistaken for an
            // empty file.
            std::optional<std::int64_t> size;
            if (download.size_bytes) size = static_cast<std::int64_t>(*download.size_bytes);
            auto copy = ContextResource::create(project.id, path, preview_kind(cloud->manifest, path), download.remote_hash,
                                                size, std::string(kCloudPreviewMetadata), container.clock());
            // A copy that cannot be built ends the call, with no activity recorded.
            if (!copy) return fail(std::move(copy.error()));
            (void)ContextResourceRepository::upsert(connection, *copy);
            ingested.push_back(path);
        }
        // Only rows go here, and these paths are not counted: two downloads and one deletion are
        // reported as 2 changes.
        for (const PlannedLocalDeletion& deletion : plan.local_deletions) {
            (void)PendingQueueRepository::delete_for_path(connection, project.id, deletion.relative_path);
            (void)ContextResourceRepository::remove(connection, project.id, deletion.relative_path);
        }
        // An advanced base brings no new content, so just the queued change is dropped and the
        // resource row stays.
        for (const PlannedBaseAdvance& advance : plan.advance_base) {
            (void)PendingQueueRepository::delete_for_path(connection, project.id, advance.relative_path);
        }
    }

    // Has to be put together before ingested is moved into the result, or the count would be lost.
    std::string message =
        fmt::format("Ingested {} change(s) into App Preview Mode (local disk untouched)", ingested.size());
    (void)container.record_sync_activity(project.id, SyncActivityStatus::Success, message);
    SyncResult result;
    result.project_id = project.id;
    result.status = SyncActivityStatus::Success;
    result.committed_files = std::move(ingested);
    result.new_remote_version = cloud->planned.base_remote_version;
    result.message = std::move(message);
    return result;
}

}  // namespace quillset
