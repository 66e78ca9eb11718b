#include "core/service/sync_run.hpp"

#include <future>

#include <fmt/format.h>

#include "core/common/json/codec.hpp"
#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/domain/context.hpp"
#include "core/domain/path_rules.hpp"
#include "core/service/sync/outside_edits.hpp"
#include "core/service/sync/owed_put_backs.hpp"
#include "core/service/sync/standing_reviews.hpp"
#include "core/service/sync/unlisted_uploads.hpp"
#include "core/service/sync_execution.hpp"
#include "core/service/sync_snapshots.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"

namespace quillset {

namespace {

using sync_steps::record_run_failure;

constexpr std::string_view kUpToDateMessage = "Project is up to date (no changes to sync)";

// How often a run plans again after its batch was refused as stale, before it reports the error.
constexpr int kMaxSyncAttempts = 3;

// Up to date, save files the cloud may still be receiving from another device: those are named.
SyncResult up_to_date(const Project& project, std::optional<std::string> base_remote_version,
                      const std::vector<HeldFile>& held) {
    SyncResult result;
    result.project_id = project.id;
    result.status = SyncActivityStatus::Success;
    result.new_remote_version = std::move(base_remote_version);
    result.message = std::string(kUpToDateMessage);
    if (!held.empty()) result.message += "; " + outside_edits::waiting_note(held);
    return result;
}

// {"origin": <origin>, "preview": true}, compact.
std::string preview_metadata(const ManifestResource& resource) {
    json::Writer writer;
    writer.begin_object();
    writer.key(kOriginKey);
    writer.string(resource.origin().value_or("synced"));
    writer.key("preview");
    writer.boolean(true);
    writer.end_object();
    return std::move(writer).finish().value_or(std::string());
}

// Every resource of the manifest becomes a preview row; a row that cannot be built or stored is skipped.
void store_preview_rows(const CoreServiceContainer& container, const Project& project,
                        const std::optional<CloudManifest>& manifest) {
    if (!manifest) return;
    (void)sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        for (const ManifestResource& resource : manifest->tracked_resources) {
            if (is_restore_backup_path(resource.relative_path)) continue;
            auto row = ContextResource::create(project.id, resource.relative_path, resource.resource_type,
                                               resource.hash, static_cast<std::int64_t>(resource.size_bytes),
                                               preview_metadata(resource), container.clock());
            if (row) (void)ContextResourceRepository::upsert(connection, *row);
        }
        return {};
    });
}

// A review that cannot be kept only loses its link: the halt's answer still opens the dialog.
void keep_review_standing(const CoreServiceContainer& container, const Project& project, const SyncPlan& plan) {
    auto stood = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) {
        return standing_reviews::hold(connection, project, plan, container.clock().now());
    });
    if (!stood) {
        log_warn(sync_steps::kLogTarget, "Failed to keep the review of '{}' standing: {}",
                 unicode::decode_lossy(project.display_name()), stood.error().message);
    }
}

// Incoming changes wait for the user: preview rows, a standing review, a success activity, nothing on disk.
SyncResult halt_for_review(const CoreServiceContainer& container, const Project& project,
                           const std::optional<CloudManifest>& manifest, const SyncPlan& plan,
                           std::optional<std::string> base_remote_version) {
    store_preview_rows(container, project, manifest);
    keep_review_standing(container, project, plan);
    const std::size_t count = plan.downloads.size() + plan.local_deletions.size();
    const std::string name = project.display_name();
    std::string summary =
        project.remote_ingest_policy == RemoteIngestPolicy::AppPreviewOnly
            ? fmt::format("Remote updates available for '{}' in App Preview Mode ({} file(s), local disk untouched)",
                          name, count)
            : fmt::format("Incoming remote updates detected for '{}' ({} file(s), awaiting user review)", name, count);
    std::vector<std::string> held_paths;
    for (const PlannedDownload& download : plan.downloads) held_paths.push_back(download.relative_path);
    (void)container.record_sync_activity(project.id, SyncActivityStatus::Success, summary,
                                         json::write_compact(held_paths).value_or(std::string()));
    // The result lists every path held back, the files deleted on another device
    // too, and those again as its deletions so the review can tell them apart.
    std::vector<std::string> deleted_paths;
    for (const PlannedLocalDeletion& deletion : plan.local_deletions) {
        held_paths.push_back(deletion.relative_path);
        deleted_paths.push_back(deletion.relative_path);
    }
    SyncResult result;
    result.project_id = project.id;
    result.status = SyncActivityStatus::Success;
    result.committed_files = std::move(held_paths);
    result.deleted_files = std::move(deleted_paths);
    result.new_remote_version = std::move(base_remote_version);
    result.message = std::move(summary);
    return result;
}

// A plan of base advances only: the new bases are stored and their queue rows
// cleared, and the conflicts and the review a halt left settled, all together
// (the run met none, and nothing comes in). Answers how many conflicts stood.
Result<std::uint64_t> advance_bases(const CoreServiceContainer& container, const Project& project,
                                    const sync_steps::ProjectPlan& planned) {
    const SyncPlan& plan = planned.plan;
    if (plan.advance_base.empty() && planned.unrecorded_fingerprints.empty()) {
        // Nothing to write unless a halt left conflicts or a review standing: no write transaction for nothing.
        auto lock = container.db().lock();
        if (auto stands = sync_steps::halt_stands(lock.connection(), project.id); stands && !*stands) {
            return std::uint64_t{0};
        }
    }
    std::uint64_t settled_conflicts = 0;
    auto settled = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        for (const PlannedBaseAdvance& advance : plan.advance_base) {
            auto done = sync_steps::settle_base_advance(connection, project.id, advance, std::nullopt, container.clock());
            if (!done) return done;
        }
        auto conflicts = sync_steps::settle_halts(connection, project.id);
        if (!conflicts) return fail(std::move(conflicts.error()));
        settled_conflicts = *conflicts;
        (void)FileStateRepository::record_fingerprints(connection, project.id, planned.unrecorded_fingerprints);
        return {};
    });
    if (!settled) return fail(std::move(settled.error()));
    return settled_conflicts;
}

bool holds_for_review(RemoteIngestPolicy policy) {
    return policy == RemoteIngestPolicy::PromptAlways || policy == RemoteIngestPolicy::AppPreviewOnly;
}

}  // namespace

Result<SyncResult> run_project_sync(const CoreServiceContainer& container, const Project& project,
                                    StorageProvider& provider, const LocalWriteHooks& local_writes) {
    if (!project.local_path) {
        return fail(AppError::validation(
            "Cannot synchronize cloud-only workspace without a local folder binding on this device."));
    }
    const std::string key = project_key(project);

    if (auto connected = provider.connect(); !connected) {
        record_run_failure(container, project,
                           "Sync failed to connect to storage provider: " + connected.error().message);
        return fail(std::move(connected.error()));
    }
    // Bytes earlier batches left unlisted are taken back at most once a run;
    // the manifest is read again after, without counting an attempt.
    bool took_back = false;
    // Files another program changed in the store are listed in its manifest at most once a run, too.
    bool listed_outside_edits = false;
    for (int attempt = 1;; ++attempt) {
        // Bytes an earlier batch's manifest lists and could not put back come first.
        if (auto owed = owed_put_backs::settle(container, project, provider, key); !owed) {
            return fail(std::move(owed.error()));
        }
        // The store is read while the folder is scanned: neither waits for the other.
        auto reading = std::async(std::launch::async, [&provider, &key] { return provider.read_shared_manifest(key); });
        auto scanned = SnapshotScan::begin(container.db(), project);
        auto read = reading.get();
        if (!read) {
            record_run_failure(container, project, "Sync failed to read remote manifest: " + read.error().message);
            return fail(std::move(read.error()));
        }
        const std::shared_ptr<const VersionedManifest> seen =
            outside_edits::without_own(container, project, std::move(*read));
        // A given-up put-back forgets a base the scan may have read: that scan is taken again.
        const bool bases_moved = owed_put_backs::give_up_taken_in(container, project, *seen);
        if (!listed_outside_edits && !seen->store_edits.empty()) {
            listed_outside_edits = true;
            if (outside_edits::list_in_manifest(project, provider, key, *seen)) {
                --attempt;
                continue;
            }
        }
        const VersionedManifest* manifest = seen.get();

        auto scan = std::move(scanned);
        if (scan && bases_moved) scan = SnapshotScan::begin(container.db(), project);
        if (!scan) return fail(std::move(scan.error()));
        auto planned = sync_steps::plan_scanned(container, project, manifest->manifest, std::move(*scan));
        if (!planned) return fail(std::move(planned.error()));
        planned->put_backs = outside_edits::to_put_back(*manifest, *planned);
        const SyncPlan& plan = planned->plan;
        if (!took_back && unlisted_uploads::take_back(container, project, provider, key, *manifest, plan) ==
                              unlisted_uploads::TakeBack::ManifestMoved) {
            took_back = true;
            --attempt;
            continue;
        }

        if (!plan.conflicts.empty()) {
            return sync_steps::halt_on_conflicts(container, project, plan.conflicts,
                                                 "Sync halted due to conflicts with remote storage");
        }
        if (plan.uploads.empty() && plan.downloads.empty() && plan.remote_deletions.empty() &&
            plan.local_deletions.empty() && planned->put_backs.empty()) {
            auto advanced = advance_bases(container, project, *planned);
            if (!advanced) return fail(std::move(advanced.error()));
            // The history says so too, after the halt it closes.
            if (*advanced > 0) {
                (void)container.record_sync_activity(project.id, SyncActivityStatus::Success, kUpToDateMessage);
            }
            return up_to_date(project, planned->base_remote_version, manifest->held);
        }
        if (holds_for_review(project.remote_ingest_policy) &&
            (!plan.downloads.empty() || !plan.local_deletions.empty())) {
            return halt_for_review(container, project, manifest->manifest, plan, planned->base_remote_version);
        }
        auto executed = execute_sync_plan(SyncExecution{container, project, provider, *project.local_path, key,
                                                        *manifest, planned->base_remote_version, local_writes},
                                          *planned);
        if (executed || !is_stale_remote(executed.error())) return executed;
        // Another writer moved the manifest since it was read, or a file changed
        // since it was hashed: nothing of this attempt settled.
        if (attempt == kMaxSyncAttempts) {
            record_run_failure(container, project, "Sync failed during batch execution: " + executed.error().message);
            return executed;
        }
        {
            // Every file is read afresh for the next plan, in case a fingerprint vouched for bytes gone since.
            auto lock = container.db().lock();
            (void)FileStateRepository::forget_fingerprints(lock.connection(), project.id);
        }
        log_info(sync_steps::kLogTarget, "Remote manifest of '{}' moved during the sync; planning again",
                 unicode::decode_lossy(key));
    }
}

std::pair<std::string, Result<std::optional<CloudManifest>>> probe_remote_manifest(StorageProvider& provider,
                                                                                   std::string_view project_key) {
    return {std::string(project_key), provider.read_manifest(project_key)};
}

}  // namespace quillset
