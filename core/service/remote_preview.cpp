#include "core/service/remote_preview.hpp"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/domain/context.hpp"
#include "core/platform/planned_write.hpp"
#include "core/domain/validation.hpp"
#include "core/service/restore/local_settlement.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/standing_review_repo.hpp"

namespace quillset {

namespace {

// The part of a plan the user chose to apply.
struct Selection {
    std::vector<const PlannedDownload*> downloads;
    std::vector<const PlannedLocalDeletion*> local_deletions;
    std::vector<const PlannedBaseAdvance*> base_advances;
};

Result<Selection> select(const SyncPlan& plan, const std::optional<std::vector<std::string>>& relative_paths) {
    Selection selection;
    if (!relative_paths) {
        for (const auto& download : plan.downloads) selection.downloads.push_back(&download);
        for (const auto& deletion : plan.local_deletions) selection.local_deletions.push_back(&deletion);
        for (const auto& advance : plan.advance_base) selection.base_advances.push_back(&advance);
        return selection;
    }
    if (relative_paths->empty()) {
        return fail(AppError::validation("No files selected to apply to local disk. Explicit selection is required."));
    }
    std::set<std::string> chosen;
    for (const std::string& entry : *relative_paths) {
        auto path = normalize_relative_path(entry);
        if (!path) return fail(std::move(path.error()));
        if (!chosen.insert(std::move(*path)).second) {
            return fail(AppError::validation(
                fmt::format("Duplicate path selected: '{}'. Each selected path must be unique.", entry)));
        }
    }
    std::set<std::string> matched;
    for (const auto& download : plan.downloads) {
        if (chosen.contains(download.relative_path)) {
            selection.downloads.push_back(&download);
            matched.insert(download.relative_path);
        }
    }
    for (const auto& deletion : plan.local_deletions) {
        if (chosen.contains(deletion.relative_path)) {
            selection.local_deletions.push_back(&deletion);
            matched.insert(deletion.relative_path);
        }
    }
    for (const std::string& path : chosen) {
        if (!matched.contains(path)) {
            return fail(AppError::validation(fmt::format(
                "Selected path '{}' does not match any pending remote update or is stale.", path)));
        }
    }
    for (const auto& advance : plan.advance_base) {
        if (chosen.contains(advance.relative_path)) selection.base_advances.push_back(&advance);
    }
    return selection;
}

}  // namespace

Result<SyncResult> apply_remote_preview(const CoreServiceContainer& container, const Project& project,
                                        StorageProvider& provider,
                                        const std::optional<std::vector<std::string>>& relative_paths,
                                        const LocalWriteHooks& local_writes) {
    if (!project.local_path) {
        return fail(AppError::validation(
            "Cannot apply remote preview: workspace has no local folder binding on this device."));
    }
    const std::string& local_root = *project.local_path;
    const std::string key = project_key(project);
    auto cloud = sync_steps::connect_and_plan(container, project, provider);
    if (!cloud) return fail(std::move(cloud.error()));
    const sync_steps::ProjectPlan& planned = cloud->planned;
    const SyncPlan& plan = planned.plan;
    const std::optional<std::string>& snapshot_version = planned.base_remote_version;

    if (!plan.conflicts.empty()) {
        return sync_steps::halt_on_conflicts(container, project, plan.conflicts,
                                             "Cannot apply remote preview: conflicts detected with local changes");
    }
    auto selection = select(plan, relative_paths);
    if (!selection) return fail(std::move(selection.error()));

    struct Written {
        const PlannedDownload* download;
        WrittenFile file;
    };
    std::vector<Written> written;
    std::vector<const PlannedLocalDeletion*> removed;
    std::vector<std::string> committed;
    std::vector<std::string> deleted;
    std::vector<std::string> kept_aside;  // what is where, for each path another writer's file was kept beside
    for (const PlannedDownload* download : selection->downloads) {
        const std::string& path = download->relative_path;
        if (sync_steps::skip_ignored_path(path, "download")) continue;
        auto resource = sync_steps::fetch_listed_resource(provider, key, path, download->remote_hash);
        if (!resource) return fail(std::move(resource.error()));
        if (resource->status != sync_steps::FetchedResource::Status::Fetched) continue;
        // Only while the file is still what the plan saw, checked in the same
        // step as the write: one edited since is left for the next plan.
        auto file = local_writes.write_as_planned(local_root, path, resource->bytes, planned.planned_local_hash(path));
        if (!file) return fail(std::move(file.error()));
        if (file->kept_aside) {
            kept_aside.push_back(kept_aside_message(fmt::format("'{}'", path), *file, "the cloud's copy"));
        }
        // The cloud's copy in place over a file that could not be put back is settled as what is there.
        if (!file->written) continue;
        written.push_back({download, std::move(*file->written)});
        committed.push_back(path);
    }
    for (const PlannedLocalDeletion* deletion : selection->local_deletions) {
        const std::string& path = deletion->relative_path;
        if (sync_steps::skip_ignored_path(path, "local deletion")) continue;
        auto gone = local_writes.remove_as_planned(local_root, path, planned.planned_local_hash(path));
        if (!gone) return fail(std::move(gone.error()));
        if (!*gone) continue;
        removed.push_back(deletion);
        deleted.push_back(path);
    }

    const Clock& clock = container.clock();
    auto settled = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        using sync_steps::as_void;
        for (const Written& entry : written) {
            const std::string& path = entry.download->relative_path;
            auto settled = settle_local_path(
                connection, project.id,
                SettledPath::written(path, entry.file.content_hash,
                                     entry.download->remote_version_id ? entry.download->remote_version_id
                                                                       : snapshot_version),
                clock);
            if (!settled) return settled;
            auto resource = ContextResource::create(project.id, path, sync_steps::resource_type_for_path(path),
                                                    entry.file.content_hash,
                                                    static_cast<std::int64_t>(entry.file.size_bytes), std::nullopt,
                                                    clock);
            if (!resource) return fail(std::move(resource.error()));
            if (auto indexed = ContextResourceRepository::upsert(connection, *resource); !indexed) return indexed;
        }
        for (const PlannedLocalDeletion* deletion : removed) {
            const std::string& path = deletion->relative_path;
            for (auto done : {as_void(FileStateRepository::remove(connection, project.id, path)),
                              as_void(PendingQueueRepository::delete_for_path(connection, project.id, path)),
                              as_void(ContextResourceRepository::remove(connection, project.id, path))}) {
                if (!done) return done;
            }
        }
        for (const PlannedBaseAdvance* advance : selection->base_advances) {
            auto settled = sync_steps::settle_base_advance(connection, project.id, *advance, snapshot_version, clock);
            if (!settled) return settled;
        }
        // What was taken in waits for no review; a path left for the next plan still does.
        if (auto done = StandingReviewRepository::settle(connection, project.id, committed); !done) return done;
        return StandingReviewRepository::settle(connection, project.id, deleted);
    });
    if (!settled) return fail(std::move(settled.error()));
    // The user's edit is safe but out of sight: the apply says where, as a failure.
    if (!kept_aside.empty()) {
        std::string message = fmt::format("{}", fmt::join(kept_aside, "; "));
        (void)container.record_sync_activity(project.id, SyncActivityStatus::Failed, message);
        return fail(AppError::conflict(std::move(message)));
    }

    const std::size_t count = committed.size() + deleted.size();
    std::string message = fmt::format("Applied {} remote preview change(s) to local disk", count);
    (void)container.record_sync_activity(project.id, SyncActivityStatus::Success, message);
    SyncResult result;
    result.project_id = project.id;
    result.status = SyncActivityStatus::Success;
    result.committed_files = std::move(committed);
    result.deleted_files = std::move(deleted);
    result.new_remote_version = snapshot_version;
    result.operations_count = count;
    result.message = std::move(message);
    return result;
}

}  // namespace quillset
