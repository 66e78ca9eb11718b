#include "core/service/canonical_state.hpp"

#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>
#include "core/domain/provider_metadata.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/service/sync_snapshots.hpp"
#include "core/sync/classification.hpp"

namespace quillset {

namespace {

bool equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
}

using HashByPath = std::unordered_map<std::string_view, std::optional<std::string>>;

// Later entries of a path win.
HashByPath index_hashes(const std::vector<SnapshotEntry>& entries, std::set<std::string_view>& paths) {
    HashByPath hashes;
    for (const SnapshotEntry& entry : entries) {
        hashes[entry.relative_path] = entry.content_hash;
        paths.insert(entry.relative_path);
    }
    return hashes;
}

std::optional<std::string> hash_at(const HashByPath& hashes, std::string_view path) {
    const auto found = hashes.find(path);
    return found == hashes.end() ? std::nullopt : found->second;
}

// A remembered answer the user gave for this exact content keeps the file out of the counts.
CanonicalSyncStatus apply_decision(CanonicalSyncStatus status, const ReconciliationDecision& decision,
                                   const std::optional<std::string>& local_hash,
                                   const std::optional<std::string>& remote_hash, bool has_pending_change) {
    if (!decision.is_active) return status;
    if (decision.decision_type == ReconciliationDecisionType::KeepLocalOnly && equal(decision.local_hash, local_hash) &&
        !has_pending_change) {
        return CanonicalSyncStatus::LocalOnly;
    }
    if (decision.decision_type == ReconciliationDecisionType::KeepRemoteOnly &&
        equal(decision.remote_hash, remote_hash) && !local_hash) {
        return CanonicalSyncStatus::Synced;
    }
    return status;
}

}  // namespace

Result<CanonicalSyncState> compute_canonical_sync_state(sqlite::Connection& connection, const Project& project,
                                                        const CloudManifest* remote_manifest, bool is_syncing,
                                                        bool is_offline, std::optional<std::string> active_provider,
                                                        std::optional<std::string> error_message) {
    auto snapshots = reconcile_sync_snapshots(connection, project, remote_manifest, std::nullopt);
    if (!snapshots) return fail(std::move(snapshots.error()));
    return canonical_sync_state_of(connection, project, *snapshots, is_syncing, is_offline, std::move(active_provider),
                                   std::move(error_message));
}

Result<CanonicalSyncState> canonical_sync_state_of(sqlite::Connection& connection, const Project& project,
                                                   const SyncSnapshots& snapshots, bool is_syncing, bool is_offline,
                                                   std::optional<std::string> active_provider,
                                                   std::optional<std::string> error_message) {
    std::set<std::string_view> paths;
    const HashByPath base = index_hashes(snapshots.base, paths);
    const HashByPath local = index_hashes(snapshots.local, paths);
    const HashByPath remote = index_hashes(snapshots.remote, paths);

    // Failed reads of the queue and of the decisions only lose their refinements.
    std::unordered_set<std::string> pending_paths;
    if (auto pending = PendingQueueRepository::list_pending(connection, project.id, kSnapshotPendingLimit)) {
        for (PendingChange& change : *pending) pending_paths.insert(std::move(change.relative_path));
    }
    auto states = FileStateRepository::list_for_project(connection, project.id);
    if (!states) return fail(std::move(states.error()));
    std::unordered_map<std::string_view, const FileState*> state_by_path;
    for (const FileState& state : *states) state_by_path[state.relative_path] = &state;
    std::vector<ReconciliationDecision> decisions;
    if (auto active = ReconciliationDecisionRepository::list_active_for_project(connection, project.id)) {
        decisions = std::move(*active);
    }
    std::unordered_map<std::string_view, const ReconciliationDecision*> decision_by_path;
    for (const ReconciliationDecision& decision : decisions) decision_by_path[decision.relative_path] = &decision;

    std::vector<CanonicalSyncItem> items;
    items.reserve(paths.size());
    for (const std::string_view path : paths) {
        const std::optional<std::string> base_hash = hash_at(base, path);
        const std::optional<std::string> local_hash = hash_at(local, path);
        const std::optional<std::string> remote_hash = hash_at(remote, path);
        const bool has_pending_change = pending_paths.contains(std::string(path));
        CanonicalSyncStatus status =
            classify_sync_state(base_hash, local_hash, remote_hash, has_pending_change, is_syncing, is_offline);
        if (const auto decision = decision_by_path.find(path); decision != decision_by_path.end()) {
            status = apply_decision(status, *decision->second, local_hash, remote_hash, has_pending_change);
        }
        auto item = CanonicalSyncItem::create(project.id, path, ContextResourceType::file());
        if (!item) return fail(std::move(item.error()));
        item->local_hash = local_hash;
        item->base_hash = base_hash;
        item->remote_hash = remote_hash;
        item->status = status;
        if (const auto state = state_by_path.find(path); state != state_by_path.end()) {
            item->last_synced_at = state->second->last_sync_timestamp;
            if (const auto& json = state->second->provider_metadata_json; json && !json->empty()) {
                if (auto metadata = ProviderMetadata::from_json(*json)) item->provider_metadata = std::move(*metadata);
            }
        }
        items.push_back(std::move(*item));
    }
    return CanonicalSyncState::from_items(project.id, std::move(items), is_syncing, is_offline,
                                          std::move(active_provider), std::move(error_message));
}

}  // namespace quillset
