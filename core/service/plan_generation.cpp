/*
 * Produces a sync plan in two stages: the reconciled base, local and remote snapshots go through
 * plan_sync, and the result is then thinned out using the project's stored decisions. An error
 * while building snapshots or planning ends the call, whereas the decision stage can only shorten
 * a finished plan. Conflicts and deletions pass through that stage untouched, since it filters
 * uploads and downloads alone.
 */
#include "core/service/plan_generation.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/sync/planner.hpp"
#include "core/service/sync_snapshots.hpp"

namespace quillset {

namespace {

// The member pointer selects which side's hash is compared, so one check serves both directions. A
// decision that lacks that hash settles nothing, and neither does one whose hash differs from the
// planned content.
bool settled(const std::unordered_map<std::string_view, const ReconciliationDecision*>& decisions,
             std::string_view path, ReconciliationDecisionType type,
             const std::optional<std::string> ReconciliationDecision::*hash_member, const std::string& hash) {
    const auto found = decisions.find(path);
    if (found == decisions.end()) return false;
    const ReconciliationDecision& decision = *found->second;
    const std::optional<std::string>& decided = decision.*hash_member;
    return decision.decision_type == type && decision.is_active && decided && *decided == hash;
}

}  // namespace

Result<SyncPlan> generate_sync_plan(sqlite::Connection& connection, const Project& project,
                                    const CloudManifest* remote_manifest,
                                    const std::optional<std::string>& current_remote_version,
                                    const std::optional<SyncPlannerOptions>& options, const Clock& clock) {
    auto snapshots = reconcile_sync_snapshots(connection, project, remote_manifest, current_remote_version);
    if (!snapshots) return fail(std::move(snapshots.error()));
    const SyncPlanInput input{project.id,
                              std::move(snapshots->base),
                              std::move(snapshots->local),
                              std::move(snapshots->remote),
                              std::move(snapshots->base_remote_version),
                              current_remote_version};
    const SyncPlannerOptions planner_options = options.value_or(SyncPlannerOptions{});
    auto plan = plan_sync(input, planner_options, clock);
    if (!plan) return plan;

    auto decisions = ReconciliationDecisionRepository::list_active_for_project(connection, project.id);
    if (!decisions || decisions->empty()) return plan;
    // Keys and pointers refer into *decisions, which must stay alive and unchanged while the map
    // is used. If a path occurs twice, the later entry wins.
    std::unordered_map<std::string_view, const ReconciliationDecision*> by_path;
    for (const ReconciliationDecision& decision : *decisions) by_path[decision.relative_path] = &decision;
    std::erase_if(plan->downloads, [&](const PlannedDownload& download) {
        return settled(by_path, download.relative_path, ReconciliationDecisionType::KeepRemoteOnly,
                       &ReconciliationDecision::remote_hash, download.remote_hash);
    });
    std::erase_if(plan->uploads, [&](const PlannedUpload& upload) {
        return settled(by_path, upload.relative_path, ReconciliationDecisionType::KeepLocalOnly,
                       &ReconciliationDecision::local_hash, upload.local_hash);
    });
    // plan_sync's summary still counts the dropped entries, so it is rebuilt with the same
    // options.
    plan->summary = summarize_plan(*plan, planner_options);
    return plan;
}

}  // namespace quillset
