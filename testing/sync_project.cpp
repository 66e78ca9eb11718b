#include "testing/sync_project.hpp"

#include <chrono>
#include <stdexcept>

#include "core/domain/context.hpp"
#include "core/common/hashing.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/result_assertions.hpp"

namespace quillset::testing {

std::string content_hash(std::string_view bytes) { return hash_bytes_sha256(bytes); }

SyncProject::SyncProject() : folder_(std::filesystem::canonical(dir_.path())) {
    project_.id = insert_test_project(db_.connection());
    project_.local_path = folder_.native();
}

std::string SyncProject::write(std::string_view relative_path, std::string_view content) {
    write_test_file(folder_ / relative_path, content);
    return content_hash(content);
}

void SyncProject::add_file_state(std::string_view relative_path, std::optional<std::string> local_hash,
                                 std::optional<std::string> base_hash, std::optional<std::string> remote_version,
                                 std::optional<std::string> provider_metadata_json) {
    FileState state = expect_ok(FileState::create(project_.id, relative_path, std::move(local_hash),
                                                  std::move(base_hash), std::move(remote_version), clock_.now(), clock_),
                                "file state");
    state.provider_metadata_json = std::move(provider_metadata_json);
    expect_ok(FileStateRepository::upsert(connection(), state), "file state upsert");
}

void SyncProject::add_pending(std::string_view relative_path, ChangeType change_type,
                              std::optional<std::string> content_hash) {
    clock_.advance(std::chrono::seconds(1));
    const PendingChange change =
        expect_ok(PendingChange::create(project_.id, relative_path, change_type, std::move(content_hash), clock_),
                  "pending change");
    expect_ok(PendingQueueRepository::insert(connection(), change), "pending insert");
}

void SyncProject::track(std::string_view relative_path, bool active) {
    TrackedContext context = expect_ok(TrackedContext::create(project_.id, relative_path, clock_), "tracked context");
    context.is_active = active;
    expect_ok(TrackedContextRepository::insert(connection(), context), "tracked insert");
}

void SyncProject::decide(std::string_view relative_path, ReconciliationDecisionType type,
                         std::optional<std::string> local_hash, std::optional<std::string> remote_hash) {
    const ReconciliationDecision decision =
        expect_ok(ReconciliationDecision::create(project_.id, relative_path, type, std::nullopt, std::nullopt,
                                                 std::nullopt, std::move(local_hash), std::move(remote_hash),
                                                 std::nullopt, clock_),
                  "decision");
    expect_ok(ReconciliationDecisionRepository::upsert(connection(), decision), "decision upsert");
}

bool SyncProject::has_file_state(std::string_view relative_path) {
    return expect_ok(FileStateRepository::find(connection(), project_.id, relative_path), "file state find")
        .has_value();
}

std::int64_t SyncProject::pending_rows(std::string_view relative_path) {
    return query_integer(connection(), "SELECT COUNT(*) FROM pending_changes WHERE project_id = ?1 AND relative_path = ?2",
                         project_.id, relative_path);
}

}  // namespace quillset::testing
