#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/domain/context.hpp"
#include "core/common/error.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The indexed context files of a project in `context_resources`, keyed on
// (project, path). The caller holds the database lock.
struct ContextResourceRepository {
    static Result<std::optional<ContextResource>> find(sqlite::Connection& connection, std::string_view project_id,
                                                       std::string_view relative_path);
    // Active and inactive rows, by path.
    static Result<std::vector<ContextResource>> list_for_project(sqlite::Connection& connection,
                                                                 std::string_view project_id);
    // The project's rows with what a comparison with a scan needs (path, kind,
    // hash, size, active flag, metadata), without ids or times.
    static Result<std::vector<ContextResource>> list_index_rows(sqlite::Connection& connection,
                                                                std::string_view project_id);
    // An existing row for the path keeps its id and created_at; the other
    // columns take the record's values, absent ones included.
    static Result<void> upsert(sqlite::Connection& connection, const ContextResource& resource);
    // True when a row was deleted.
    static Result<bool> remove(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view relative_path);

    static Result<ContextResource> map_row(const sqlite::Row& row);
};

}  // namespace quillset
