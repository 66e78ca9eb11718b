#pragma once

#include <string_view>
#include <vector>

#include "core/domain/context.hpp"
#include "core/common/error.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The paths a project tracks, in `tracked_contexts`: one row per path (a
// unique index), so inserting a path that has a row fails. The caller holds
// the database lock.
struct TrackedContextRepository {
    // Active and inactive rows, by path.
    static Result<std::vector<TrackedContext>> list_for_project(sqlite::Connection& connection,
                                                                std::string_view project_id);
    static Result<void> insert(sqlite::Connection& connection, const TrackedContext& context);
    // Sets the flag on the path's row, or inserts the record when the path has none.
    static Result<void> set_active(sqlite::Connection& connection, const TrackedContext& context);
    // The path's row; no row is not an error.
    static Result<void> remove(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view relative_path);

    static Result<TrackedContext> map_row(const sqlite::Row& row);
};

}  // namespace quillset
