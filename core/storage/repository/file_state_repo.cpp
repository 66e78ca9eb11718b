#include "core/storage/repository/file_state_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_FILE_STATES \
    "SELECT id, project_id, relative_path, current_local_hash, base_hash, remote_version_id, " \
    "last_sync_timestamp, updated_at, provider_metadata_json FROM file_states "

namespace quillset {

Result<FileState> FileStateRepository::map_row(const sqlite::Row& row) {
    RowReader read(row);
    FileState state{
        .id = read.text(0),
        .project_id = read.text(1),
        .relative_path = read.text(2),
        .current_local_hash = read.optional_text(3),
        .base_hash = read.optional_text(4),
        .remote_version_id = read.optional_text(5),
        .last_sync_timestamp = read.optional_time(6),
        .updated_at = read.time_or_now(7),
        // Kept as text; a damaged value must not hide the file's base.
        .provider_metadata_json = read.text_or_none(8),
    };
    return read.finish(std::move(state));
}

Result<std::optional<FileState>> FileStateRepository::find(sqlite::Connection& connection,
                                                           std::string_view project_id,
                                                           std::string_view relative_path) {
    return connection.query_first(
        SELECT_FILE_STATES "WHERE project_id = ?1 AND relative_path = ?2",
        map_row, project_id, relative_path);
}

Result<std::vector<FileState>> FileStateRepository::list_for_project(sqlite::Connection& connection,
                                                                     std::string_view project_id) {
    return connection.query_all(
        SELECT_FILE_STATES "WHERE project_id = ?1 ORDER BY relative_path ASC",
        map_row, project_id);
}

Result<void> FileStateRepository::upsert(sqlite::Connection& connection, const FileState& state) {
    if (auto valid = state.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO file_states (id, project_id, relative_path, current_local_hash, base_hash, "
        "remote_version_id, last_sync_timestamp, updated_at, provider_metadata_json) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(project_id, relative_path) DO UPDATE SET "
        "current_local_hash = excluded.current_local_hash, base_hash = excluded.base_hash, "
        "remote_version_id = excluded.remote_version_id, last_sync_timestamp = excluded.last_sync_timestamp, "
        "updated_at = excluded.updated_at, provider_metadata_json = excluded.provider_metadata_json",
        state.id, state.project_id, state.relative_path, state.current_local_hash, state.base_hash,
        state.remote_version_id, db_time(state.last_sync_timestamp), format_rfc3339(state.updated_at),
        state.provider_metadata_json);
}

Result<bool> FileStateRepository::remove(sqlite::Connection& connection, std::string_view project_id,
                                         std::string_view relative_path) {
    return connection.execute_any("DELETE FROM file_states WHERE project_id = ?1 AND relative_path = ?2",
                                  project_id, relative_path);
}

}  // namespace quillset

#undef SELECT_FILE_STATES
