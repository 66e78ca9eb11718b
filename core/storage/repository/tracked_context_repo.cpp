#include "core/storage/repository/tracked_context_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

namespace quillset {

Result<TrackedContext> TrackedContextRepository::map_row(const sqlite::Row& row) {
    RowReader read(row);
    TrackedContext context{
        .id = read.text(0),
        .project_id = read.text(1),
        .relative_path = read.text(2),
        .is_active = read.flag(3),
        .created_at = read.time_or_now(4),
    };
    return read.finish(std::move(context));
}

Result<std::vector<TrackedContext>> TrackedContextRepository::list_for_project(sqlite::Connection& connection,
                                                                               std::string_view project_id) {
    return connection.query_all(
        "SELECT id, project_id, relative_path, is_active, created_at "
        "FROM tracked_contexts WHERE project_id = ?1 ORDER BY relative_path ASC",
        map_row, project_id);
}

Result<void> TrackedContextRepository::insert(sqlite::Connection& connection, const TrackedContext& context) {
    if (auto valid = context.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO tracked_contexts (id, project_id, relative_path, is_active, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        context.id, context.project_id, context.relative_path, context.is_active, format_rfc3339(context.created_at));
}

Result<void> TrackedContextRepository::set_active(sqlite::Connection& connection, const TrackedContext& context) {
    if (auto valid = context.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO tracked_contexts (id, project_id, relative_path, is_active, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(project_id, relative_path) DO UPDATE SET is_active = excluded.is_active",
        context.id, context.project_id, context.relative_path, context.is_active, format_rfc3339(context.created_at));
}

Result<void> TrackedContextRepository::remove(sqlite::Connection& connection, std::string_view project_id,
                                              std::string_view relative_path) {
    return connection.run("DELETE FROM tracked_contexts WHERE project_id = ?1 AND relative_path = ?2", project_id,
                          relative_path);
}

}  // namespace quillset
