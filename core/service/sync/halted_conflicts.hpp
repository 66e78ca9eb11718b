#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/domain/sync_state.hpp"
#include "core/sync/sync_plan.hpp"

// The conflicts a halted sync showed the user, read back from the project's
// sync history: only a halt tells that the cloud side moved too, since no
// record here holds the cloud's hashes.
namespace quillset::halted_conflicts {

// How many of a project's latest activities are searched for a halt.
constexpr std::uint32_t kActivitiesSearched = 50;

// Each path listed by a conflict halt since the project's last successful
// sync, as the latest such halt listed it. `activities` are newest first.
std::unordered_map<std::string, SyncConflict> since_last_success(const std::vector<SyncActivity>& activities);

// Whether the conflict still stands: the file's base is the one the halt saw
// (a resolution, or a sync that settled the file, replaces or removes it).
bool unresolved(const SyncConflict& conflict, const std::vector<FileState>& states);

}  // namespace quillset::halted_conflicts
