#include "core/service/restore/local_settlement.hpp"

#include "core/domain/sync_state.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

SettledPath SettledPath::written(std::string relative_path, std::optional<std::string> hash,
                                 std::optional<std::string> remote_version) {
    return SettledPath{std::move(relative_path), hash, hash, std::move(remote_version), std::nullopt};
}

Result<void> settle_local_path(sqlite::Connection& connection, std::string_view project_id, const SettledPath& path,
                               const Clock& clock) {
    auto state = FileState::create(project_id, path.relative_path, path.local_hash, path.base_hash,
                                   path.remote_version, path.synced_at.value_or(clock.now()), clock);
    if (!state) return fail(std::move(state.error()));
    if (auto stored = FileStateRepository::upsert(connection, *state); !stored) return stored;
    auto cleared = PendingQueueRepository::delete_for_path(connection, project_id, state->relative_path);
    if (!cleared) return fail(std::move(cleared.error()));
    return {};
}

}  // namespace quillset
