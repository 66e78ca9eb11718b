/*
 * Keeps the conflicts a halted sync left behind, one row per project and path, until they are
 * settled. Standing a conflict overwrites the row of its path, listing reads them back in path
 * order, and settling deletes one path or the whole project.
 */
#include "core/storage/repository/standing_conflict_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

namespace quillset {

// Paths that are not in the list keep their rows; this adds and replaces but does not clear. If a
// path occurs twice, the later entry wins. The loop stops at the first failure and undoes nothing
// itself, so a caller that needs all or none runs it in a transaction.
Result<void> StandingConflictRepository::stand(sqlite::Connection& connection, std::string_view project_id,
                                               const std::vector<StandingConflict>& conflicts) {
    for (const StandingConflict& conflict : conflicts) {
        auto stood = connection.run(
            "INSERT INTO standing_conflicts (project_id, relative_path, conflict_json, halted_at) "
            "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(project_id, relative_path) DO UPDATE SET "
            "conflict_json = excluded.conflict_json, halted_at = excluded.halted_at",
            project_id, conflict.relative_path, conflict.conflict_json, format_rfc3339(conflict.halted_at));
        if (!stood) return stood;
    }
    return {};
}

Result<std::vector<StandingConflict>> StandingConflictRepository::list_for_project(sqlite::Connection& connection,
                                                                                   std::string_view project_id) {
    return connection.query_all(
        "SELECT relative_path, conflict_json, halted_at FROM standing_conflicts WHERE project_id = ?1 "
        "ORDER BY relative_path",
        [](const sqlite::Row& row) -> Result<StandingConflict> {
            RowReader read(row);
            StandingConflict conflict{
                .relative_path = read.text(0), .conflict_json = read.text(1), .halted_at = read.time_or_now(2)};
            return read.finish(std::move(conflict));
        },
        project_id);
}

// Settling a path with no standing conflict succeeds, since a DELETE that matches no row is not an
// error.
Result<void> StandingConflictRepository::settle(sqlite::Connection& connection, std::string_view project_id,
                                                std::string_view relative_path) {
    return connection.run("DELETE FROM standing_conflicts WHERE project_id = ?1 AND relative_path = ?2", project_id,
                          relative_path);
}

Result<std::uint64_t> StandingConflictRepository::settle_all(sqlite::Connection& connection,
                                                             std::string_view project_id) {
    return connection.execute("DELETE FROM standing_conflicts WHERE project_id = ?1", project_id);
}

}  // namespace quillset
