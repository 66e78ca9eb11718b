#include "core/domain/validation.hpp"
#include "core/service/canonical_state.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/plan_generation.hpp"
#include "core/service/project_lookup.hpp"
#include "core/service/sync_snapshots.hpp"
#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"

namespace quillset {
namespace {

constexpr std::uint32_t kDefaultActivityLimit = 50;

}  // namespace

Result<RemoteIngestPolicy> CoreServiceContainer::get_project_ingest_policy(std::string_view project_id) const {
    auto project = get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    return project->remote_ingest_policy;
}

Result<CanonicalSyncState> CoreServiceContainer::get_canonical_sync_state(std::string_view project_id) const {
    // Each step takes its own locks; a failed pause lookup counts as not paused.
    auto project = get_project(project_id);
    const bool paused = project && is_paused(*project, SystemClock::instance().now());
    const bool syncing = is_sync_in_progress(project_id);
    return canonical_sync_state_for(project_id, nullptr, syncing, paused, std::nullopt, std::nullopt);
}

Result<CanonicalSyncState> CoreServiceContainer::canonical_sync_state_for(
    std::string_view project_id, const CloudManifest* remote_manifest, bool is_syncing, bool is_paused,
    std::optional<std::string> active_provider, std::optional<std::string> error_message) const {
    auto project = [&] {
        auto lock = db_->lock();
        return find_project(lock.connection(), project_id);
    }();
    if (!project) return fail(std::move(project.error()));
    // The folder is scanned without the database lock.
    auto snapshots = reconcile_sync_snapshots(*db_, *project, remote_manifest, std::nullopt);
    if (!snapshots) return fail(std::move(snapshots.error()));
    auto lock = db_->lock();
    return canonical_sync_state_of(lock.connection(), *project, *snapshots, is_syncing, is_paused,
                                   std::move(active_provider), std::move(error_message));
}

Result<std::vector<SyncActivity>> CoreServiceContainer::list_sync_activities(
    std::optional<std::string_view> project_id, std::optional<std::uint32_t> limit) const {
    const std::uint32_t rows = limit.value_or(kDefaultActivityLimit);
    auto lock = db_->lock();
    if (project_id) return SyncActivityRepository::list_for_project(lock.connection(), *project_id, rows);
    return SyncActivityRepository::list_recent(lock.connection(), rows);
}

Result<std::uint64_t> CoreServiceContainer::clear_sync_activities(std::optional<std::string_view> project_id) const {
    auto lock = db_->lock();
    return SyncActivityRepository::clear(lock.connection(), project_id);
}

Result<std::vector<ReconciliationDecision>> CoreServiceContainer::list_reconciliation_decisions(
    std::string_view project_id) const {
    auto lock = db_->lock();
    return ReconciliationDecisionRepository::list_for_project(lock.connection(), project_id);
}

Result<std::uint64_t> CoreServiceContainer::clear_reconciliation_decisions(std::string_view project_id) const {
    auto lock = db_->lock();
    return lock.connection().execute("DELETE FROM reconciliation_decisions WHERE project_id = ?1", project_id);
}

Result<bool> CoreServiceContainer::revoke_reconciliation_decision(std::string_view project_id,
                                                                  std::string_view relative_path) const {
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(std::move(path.error()));
    auto lock = db_->lock();
    auto deleted = lock.connection().execute(
        "DELETE FROM reconciliation_decisions WHERE project_id = ?1 AND relative_path = ?2", project_id, *path);
    if (!deleted) return fail(std::move(deleted.error()));
    return *deleted > 0;
}

Result<SyncPlan> CoreServiceContainer::generate_sync_plan_for_project(
    std::string_view project_id, const std::optional<CloudManifest>& remote_manifest,
    const std::optional<std::string>& current_remote_version,
    const std::optional<SyncPlannerOptions>& options) const {
    // Held for the whole planning, the local scan included.
    auto lock = db_->lock();
    auto project = find_project(lock.connection(), project_id);
    if (!project) return fail(std::move(project.error()));
    return generate_sync_plan(lock.connection(), *project, remote_manifest ? &*remote_manifest : nullptr,
                              current_remote_version, options);
}

Result<SyncPlan> CoreServiceContainer::preview_sync_plan(std::string_view project_id,
                                                         const std::optional<CloudManifest>& remote_manifest,
                                                         const std::optional<std::string>& current_remote_version) const {
    return generate_sync_plan_for_project(project_id, remote_manifest, current_remote_version, SyncPlannerOptions{});
}

}  // namespace quillset
