#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The synchronized base of each file in `file_states`, keyed on (project, path).
// The caller holds the database lock.
struct FileStateRepository {
    static Result<std::optional<FileState>> find(sqlite::Connection& connection, std::string_view project_id,
                                                 std::string_view relative_path);
    // In byte order of the path.
    static Result<std::vector<FileState>> list_for_project(sqlite::Connection& connection,
                                                           std::string_view project_id);
    // An existing row for the path keeps its id; every other column takes the
    // record's value, absent ones included.
    static Result<void> upsert(sqlite::Connection& connection, const FileState& state);
    // True when a row was deleted.
    static Result<bool> remove(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view relative_path);

    static Result<FileState> map_row(const sqlite::Row& row);
};

}  // namespace quillset
