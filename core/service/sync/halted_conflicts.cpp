#include "core/service/sync/halted_conflicts.hpp"

#include <algorithm>

#include "core/common/json/codec.hpp"

namespace quillset::halted_conflicts {

std::unordered_map<std::string, SyncConflict> since_last_success(const std::vector<SyncActivity>& activities) {
    std::unordered_map<std::string, SyncConflict> shown;
    for (const SyncActivity& activity : activities) {
        if (activity.status == SyncActivityStatus::Success) break;
        if (activity.status != SyncActivityStatus::Conflict || !activity.details_json) continue;
        auto conflicts = json::parse<std::vector<SyncConflict>>(*activity.details_json);
        if (!conflicts) continue;
        for (SyncConflict& conflict : *conflicts) shown.try_emplace(conflict.relative_path, std::move(conflict));
    }
    return shown;
}

bool unresolved(const SyncConflict& conflict, const std::vector<FileState>& states) {
    const auto state = std::ranges::find(states, conflict.relative_path, &FileState::relative_path);
    const std::optional<std::string> base = state == states.end() ? std::nullopt : state->base_hash;
    return base == conflict.base_hash;
}

}  // namespace quillset::halted_conflicts
