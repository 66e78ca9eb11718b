#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// A conflict a halted sync met on one path of a project, as that halt listed it.
struct StandingConflict {
    std::string relative_path;
    std::string conflict_json;  // the halt's record of the conflict
    Timestamp halted_at;

    bool operator==(const StandingConflict&) const = default;
};

// The conflicts in `standing_conflicts`, one per project and path. Clearing
// the sync history leaves them; a completed sync or a resolution settles them.
// The caller holds the database lock.
struct StandingConflictRepository {
    // Each conflict replaces the one that stood for its path.
    static Result<void> stand(sqlite::Connection& connection, std::string_view project_id,
                              const std::vector<StandingConflict>& conflicts);
    // Ordered by path.
    static Result<std::vector<StandingConflict>> list_for_project(sqlite::Connection& connection,
                                                                  std::string_view project_id);
    static Result<void> settle(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view relative_path);
    // Answers how many stood.
    static Result<std::uint64_t> settle_all(sqlite::Connection& connection, std::string_view project_id);
};

}  // namespace quillset
