#include "core/service/sync/halted_conflicts.hpp"

#include <algorithm>

#include "core/common/json/codec.hpp"
#include "core/storage/repository/standing_conflict_repo.hpp"

namespace quillset::halted_conflicts {

Result<void> stand(sqlite::Connection& connection, std::string_view project_id,
                   const std::vector<SyncConflict>& conflicts, Timestamp halted_at) {
    std::vector<StandingConflict> rows;
    for (const SyncConflict& conflict : conflicts) {
        auto text = json::write_compact(conflict);
        if (!text) continue;  // a record that cannot be written cannot be read back either
        rows.push_back({conflict.relative_path, std::move(*text), halted_at});
    }
    return StandingConflictRepository::stand(connection, project_id, rows);
}

Result<std::unordered_map<std::string, SyncConflict>> standing(sqlite::Connection& connection,
                                                               std::string_view project_id) {
    auto rows = StandingConflictRepository::list_for_project(connection, project_id);
    if (!rows) return fail(std::move(rows.error()));
    std::unordered_map<std::string, SyncConflict> shown;
    for (const StandingConflict& row : *rows) {
        auto conflict = json::parse<SyncConflict>(row.conflict_json);
        if (conflict && conflict->relative_path == row.relative_path) shown.emplace(row.relative_path, std::move(*conflict));
    }
    return shown;
}

bool unresolved(const SyncConflict& conflict, const std::vector<FileState>& states) {
    const auto state = std::ranges::find(states, conflict.relative_path, &FileState::relative_path);
    const std::optional<std::string> base = state == states.end() ? std::nullopt : state->base_hash;
    return base == conflict.base_hash;
}

}  // namespace quillset::halted_conflicts
