#include "core/service/sync_steps.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/unicode.hpp"
#include "core/common/uuid.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/standing_conflict_repo.hpp"
#include "core/storage/repository/standing_review_repo.hpp"
#include "core/sync/conflict_notification.hpp"
#include "core/sync/planner.hpp"
#include "core/service/sync/halted_conflicts.hpp"
#include "core/service/sync_snapshots.hpp"

namespace quillset::sync_steps {

ContextResourceType resource_type_for_path(std::string_view relative_path) {
    auto type = ContextResourceType::parse(relative_path);
    return type ? std::move(*type) : ContextResourceType::file();
}

Result<CloudManifest> new_project_manifest(const Project& project, const Clock& clock) {
    return CloudManifest::create(project_key(project), project.display_name(), uuid::new_v4(), clock);
}

Result<void> store_base(sqlite::Connection& connection, std::string_view project_id, std::string_view relative_path,
                        std::optional<std::string> hash, std::optional<std::string> remote_version,
                        const Clock& clock) {
    auto state = FileState::create(project_id, relative_path, hash, hash, std::move(remote_version), clock.now(), clock);
    if (!state) return fail(std::move(state.error()));
    return FileStateRepository::upsert(connection, *state);
}

Result<void> settle_base_advance(sqlite::Connection& connection, std::string_view project_id,
                                 const PlannedBaseAdvance& advance, const std::optional<std::string>& fallback_version,
                                 const Clock& clock) {
    const std::string& path = advance.relative_path;
    auto settled = advance.new_base_hash
                       ? store_base(connection, project_id, path, advance.new_base_hash,
                                    advance.remote_version_id ? advance.remote_version_id : fallback_version, clock)
                       : as_void(FileStateRepository::remove(connection, project_id, path));
    if (!settled) return settled;
    return as_void(PendingQueueRepository::delete_for_path(connection, project_id, path));
}

Result<bool> halt_stands(sqlite::Connection& connection, std::string_view project_id) {
    auto conflicts = StandingConflictRepository::list_for_project(connection, project_id);
    if (!conflicts) return fail(std::move(conflicts.error()));
    if (!conflicts->empty()) return true;
    auto reviews = StandingReviewRepository::list_for_project(connection, project_id);
    if (!reviews) return fail(std::move(reviews.error()));
    return !reviews->empty();
}

Result<std::uint64_t> settle_halts(sqlite::Connection& connection, std::string_view project_id) {
    auto conflicts = StandingConflictRepository::settle_all(connection, project_id);
    if (!conflicts) return fail(std::move(conflicts.error()));
    if (auto reviews = StandingReviewRepository::settle_all(connection, project_id); !reviews) {
        return fail(std::move(reviews.error()));
    }
    return *conflicts;
}

Result<void> settle_in_transaction(const CoreServiceContainer& container,
                                   const std::function<Result<void>(sqlite::Connection&)>& settle) {
    auto lock = container.db().lock();
    sqlite::Connection& connection = lock.connection();
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    if (auto settled = settle(connection); !settled) return settled;  // rolled back with the transaction
    return transaction->commit();
}

bool skip_ignored_path(std::string_view relative_path, std::string_view action) {
    if (!is_ignored_path(relative_path)) return false;
    log_warn(kLogTarget, "Skipping {} of ignored path '{}'", action, unicode::decode_lossy(relative_path));
    return true;
}

std::string conflicts_json(const std::vector<SyncConflict>& conflicts) {
    auto text = json::write_compact(conflicts);
    return text ? std::move(*text) : std::string();
}

Result<ProjectPlan> plan_project(const CoreServiceContainer& container, const Project& project,
                                 const std::optional<CloudManifest>& manifest) {
    // The folder is scanned without the database lock.
    auto scan = SnapshotScan::begin(container.db(), project);
    if (!scan) return fail(std::move(scan.error()));
    return plan_scanned(container, project, manifest, std::move(*scan));
}

Result<ProjectPlan> plan_scanned(const CoreServiceContainer& container, const Project& project,
                                 const std::optional<CloudManifest>& manifest, SnapshotScan scan) {
    std::vector<std::pair<std::string, FileFingerprint>> unrecorded;
    auto snapshots =
        std::move(scan).finish(container.db(), manifest ? &*manifest : nullptr, std::nullopt, &unrecorded);
    if (!snapshots) return fail(std::move(snapshots.error()));
    SyncPlanInput input{.project_id = project.id,
                        .base = std::move(snapshots->base),
                        .local = std::move(snapshots->local),
                        .remote = std::move(snapshots->remote),
                        .base_remote_version = snapshots->base_remote_version,
                        .current_remote_version = snapshots->base_remote_version};
    auto plan = plan_sync(input, SyncPlannerOptions{.max_auto_delete_count = 5, .allow_bulk_deletions = false},
                          container.clock());
    if (!plan) return fail(std::move(plan.error()));
    ProjectPlan planned;
    planned.plan = std::move(*plan);
    planned.base_remote_version = std::move(input.base_remote_version);
    planned.local = std::move(input.local);
    planned.unrecorded_fingerprints = std::move(unrecorded);
    return planned;
}

Result<CloudPlan> connect_and_plan(const CoreServiceContainer& container, const Project& project,
                                   StorageProvider& provider) {
    if (auto connected = provider.connect(); !connected) return fail(std::move(connected.error()));
    auto manifest = provider.read_manifest(project_key(project));
    if (!manifest) return fail(std::move(manifest.error()));
    auto planned = plan_project(container, project, *manifest);
    if (!planned) return fail(std::move(planned.error()));
    return CloudPlan{std::move(*manifest), std::move(*planned)};
}

const SnapshotEntry* ProjectPlan::local_entry(std::string_view relative_path) const {
    // The snapshot lists each path once, in byte order.
    const auto found = std::ranges::lower_bound(local, relative_path, {}, &SnapshotEntry::relative_path);
    if (found == local.end() || found->relative_path != relative_path || !found->content_hash) return nullptr;
    return &*found;
}

std::optional<std::string> ProjectPlan::planned_local_hash(std::string_view relative_path) const {
    const SnapshotEntry* entry = local_entry(relative_path);
    if (entry == nullptr) return std::nullopt;
    return entry->content_hash;
}

std::optional<std::uint64_t> ProjectPlan::scanned_size(std::string_view relative_path) const {
    const SnapshotEntry* entry = local_entry(relative_path);
    if (entry == nullptr) return std::nullopt;
    return entry->size_bytes;
}

Result<FetchedResource> fetch_listed_resource(StorageProvider& provider, std::string_view key,
                                              const std::string& relative_path, std::string_view listed_hash) {
    auto bytes = provider.read_resource(key, relative_path);
    if (!bytes) {
        if (bytes.error().code != ErrorCode::NotFound) return fail(std::move(bytes.error()));
        log_warn(kLogTarget, "Skipping download of '{}': the store lists it but holds no bytes for it",
                 unicode::decode_lossy(relative_path));
        return FetchedResource{FetchedResource::Status::Missing, {}};
    }
    if (hash_bytes_sha256(*bytes) != listed_hash) {
        log_warn(kLogTarget, "Skipping download of '{}': its bytes do not match the hash the manifest lists",
                 unicode::decode_lossy(relative_path));
        return FetchedResource{FetchedResource::Status::Mismatched, {}};
    }
    return FetchedResource{FetchedResource::Status::Fetched, std::move(*bytes)};
}

SyncResult halt_on_conflicts(const CoreServiceContainer& container, const Project& project,
                             const std::vector<SyncConflict>& conflicts, std::string message) {
    const std::string name = project.display_name();
    auto stood = settle_in_transaction(container, [&](sqlite::Connection& connection) {
        return halted_conflicts::stand(connection, project.id, conflicts, container.clock().now());
    });
    std::string summary =
        fmt::format("Sync halted: {} conflict(s) detected with remote for '{}'", conflicts.size(), name);
    if (!stood) {
        log_warn(kLogTarget, "Failed to keep the conflicts of '{}' standing: {}", unicode::decode_lossy(name),
                 stood.error().message);
        // Without them no choice can be made against what was shown: the user learns why, and what to do.
        const std::string unkept = fmt::format(
            ". The conflicts could not be kept for review ({}); sync again to review them", stood.error().message);
        summary += unkept;
        message += unkept;
    }
    (void)container.record_sync_activity(project.id, SyncActivityStatus::Conflict, summary, conflicts_json(conflicts));
    if (!conflicts.empty()) {
        (void)container.notifier().notify(
            build_conflict_notification(project.id, name, conflicts.front().relative_path, conflicts.size(),
                                        container.clock()));
    }
    SyncResult result;
    result.project_id = project.id;
    result.status = SyncActivityStatus::Conflict;
    result.conflicts = conflicts;
    result.message = std::move(message);
    return result;
}

void record_run_failure(const CoreServiceContainer& container, const Project& project,
                        std::optional<std::string> summary) {
    {
        auto lock = container.db().lock();
        (void)PendingQueueRepository::increment_retry_count(lock.connection(), project.id);
    }
    if (summary) (void)container.record_sync_activity(project.id, SyncActivityStatus::Failed, *summary);
}

}  // namespace quillset::sync_steps
