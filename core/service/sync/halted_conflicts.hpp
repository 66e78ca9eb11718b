#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/sync_plan.hpp"

// The conflicts a halted sync showed the user, kept until they are settled:
// only a halt tells that the cloud side moved too, since no record here holds
// the cloud's hashes. A sync of the project that completes settles them all, a
// resolution its own path; nothing else does, clearing the history included.
// The caller holds the database lock.
namespace quillset::halted_conflicts {

// The halt's conflicts stand, each replacing the one of its path.
Result<void> stand(sqlite::Connection& connection, std::string_view project_id,
                   const std::vector<SyncConflict>& conflicts, Timestamp halted_at);

// Each path a halt of the project left standing, as the latest such halt listed it.
Result<std::unordered_map<std::string, SyncConflict>> standing(sqlite::Connection& connection,
                                                               std::string_view project_id);

// Whether the conflict still stands: the file's base is the one the halt saw
// (a resolution, or a sync that settled the file, replaces or removes it).
bool unresolved(const SyncConflict& conflict, const std::vector<FileState>& states);

}  // namespace quillset::halted_conflicts
