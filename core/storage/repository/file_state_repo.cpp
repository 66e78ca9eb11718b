#include "core/storage/repository/file_state_repo.hpp"

#include <algorithm>
#include <iterator>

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

Result<std::vector<std::string>> FileStateRepository::list_paths(sqlite::Connection& connection,
                                                                std::string_view project_id) {
    return connection.query_all(
        "SELECT relative_path FROM file_states WHERE project_id = ?1",
        [](const sqlite::Row& row) -> Result<std::string> { return row.text(0); }, project_id);
}

Result<std::unordered_map<std::string, FileFingerprint>> FileStateRepository::list_fingerprints(
    sqlite::Connection& connection, std::string_view project_id) {
    // A damaged value costs only a read of the file, never a wrong hash: such rows are left out.
    auto rows = connection.query_all(
        "SELECT relative_path, fingerprint_size, fingerprint_mtime_ns, fingerprint_ctime_ns, fingerprint_inode, "
        "fingerprint_device, fingerprint_hashed_at_ns, fingerprint_hash, fingerprint_binary FROM file_states "
        "WHERE project_id = ?1 AND fingerprint_hash IS NOT NULL",
        [](const sqlite::Row& row) -> Result<std::optional<std::pair<std::string, FileFingerprint>>> {
            auto path = row.text_or_none(0);
            auto hash = row.text_or_none(7);
            std::optional<std::int64_t> numbers[7];
            for (int i = 0; i < 6; ++i) numbers[i] = row.integer_or_none(i + 1);
            numbers[6] = row.integer_or_none(8);
            if (!path || !hash || std::any_of(std::begin(numbers), std::end(numbers), [](const auto& n) { return !n; })) {
                return std::nullopt;
            }
            FileFingerprint fingerprint{
                .identity = {.size_bytes = static_cast<std::uint64_t>(*numbers[0]),
                             .modified_ns = *numbers[1],
                             .changed_ns = *numbers[2],
                             .inode = static_cast<std::uint64_t>(*numbers[3]),
                             .device = static_cast<std::uint64_t>(*numbers[4])},
                .hashed_at_ns = *numbers[5],
                .content_hash = std::move(*hash),
                .is_binary = *numbers[6] != 0,
            };
            return std::pair{std::move(*path), std::move(fingerprint)};
        },
        project_id);
    if (!rows) return fail(std::move(rows.error()));
    std::unordered_map<std::string, FileFingerprint> fingerprints;
    for (auto& row : *rows) {
        if (row) fingerprints.insert_or_assign(std::move(row->first), std::move(row->second));
    }
    return fingerprints;
}

Result<void> FileStateRepository::record_fingerprints(
    sqlite::Connection& connection, std::string_view project_id,
    const std::vector<std::pair<std::string, FileFingerprint>>& fingerprints) {
    for (const auto& [path, fingerprint] : fingerprints) {
        const FileIdentity& identity = fingerprint.identity;
        // Unsigned values keep their bits in SQLite's signed integers.
        auto stored = connection.run(
            "UPDATE file_states SET fingerprint_size = ?3, fingerprint_mtime_ns = ?4, fingerprint_ctime_ns = ?5, "
            "fingerprint_inode = ?6, fingerprint_device = ?7, fingerprint_hashed_at_ns = ?8, fingerprint_hash = ?9, "
            "fingerprint_binary = ?10 WHERE project_id = ?1 AND relative_path = ?2",
            project_id, path, static_cast<std::int64_t>(identity.size_bytes), identity.modified_ns,
            identity.changed_ns, static_cast<std::int64_t>(identity.inode), static_cast<std::int64_t>(identity.device),
            fingerprint.hashed_at_ns, fingerprint.content_hash, fingerprint.is_binary);
        if (!stored) return stored;
    }
    return {};
}

Result<void> FileStateRepository::forget_fingerprints(sqlite::Connection& connection, std::string_view project_id) {
    return connection.run("UPDATE file_states SET fingerprint_hash = NULL WHERE project_id = ?1", project_id);
}

}  // namespace quillset

#undef SELECT_FILE_STATES
