/*
 * Maps rows of context_resources to ContextResource records and back, over a connection that the
 * caller passes in. find() and list_for_project() share one column list and map_row(), while
 * list_index_rows() has a shorter query and its own mapper. Both mappers pull columns through a
 * RowReader by position and let finish() turn the record into a Result. Writes go through
 * upsert(), which validates before any SQL runs, and remove(), which tells whether a row matched.
 */
#include "core/storage/repository/context_resource_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_CONTEXT_RESOURCES \
    "SELECT id, project_id, relative_path, resource_type, content_hash, size_bytes, " \
    "is_active, metadata_json, created_at, updated_at FROM context_resources "

namespace quillset {

// Columns are read by position, so a change to the shared SELECT list has to be made here too.
// Times that cannot be parsed become the current time, while a size stored as text or a blob in
// the metadata fails the row.
Result<ContextResource> ContextResourceRepository::map_row(const sqlite::Row& row) {
    RowReader read(row);
    ContextResource resource{
        .id = read.text(0),
        .project_id = read.text(1),
        .relative_path = read.text(2),
        // Only an empty kind is refused by the parser; it reads as a plain file.
        .resource_type = ContextResourceType::parse(read.text(3)).value_or(ContextResourceType::file()),
        .content_hash = read.optional_text(4),
        .size_bytes = read.optional_integer(5),
        .is_active = read.flag(6),
        .metadata_json = read.optional_text(7),
        .created_at = read.time_or_now(8),
        .updated_at = read.time_or_now(9),
    };
    return read.finish(std::move(resource));
}

Result<std::optional<ContextResource>> ContextResourceRepository::find(sqlite::Connection& connection,
                                                                       std::string_view project_id,
                                                                       std::string_view relative_path) {
    // At most one row can match, because the conflict target in upsert() requires the pair of
    // project and path to be unique. No match gives an empty optional, not an error.
    return connection.query_first(
        SELECT_CONTEXT_RESOURCES "WHERE project_id = ?1 AND relative_path = ?2",
        map_row, project_id, relative_path);
}

Result<std::vector<ContextResource>> ContextResourceRepository::list_for_project(sqlite::Connection& connection,
                                                                                 std::string_view project_id) {
    return connection.query_all(
        SELECT_CONTEXT_RESOURCES "WHERE project_id = ?1 ORDER BY relative_path ASC",
        map_row, project_id);
}

Result<std::vector<ContextResource>> ContextResourceRepository::list_index_rows(sqlite::Connection& connection,
                                                                                std::string_view project_id) {
    // There is no ORDER BY, so callers must not rely on the order of the rows. Positions also
    // differ from map_row(): the active flag is column 4 here and column 6 there.
    return connection.query_all(
        "SELECT relative_path, resource_type, content_hash, size_bytes, is_active, metadata_json "
        "FROM context_resources WHERE project_id = ?1",
        [](const sqlite::Row& row) -> Result<ContextResource> {
            RowReader read(row);
            // The id, the project id and both times are not selected and keep their default
            // values, so these records serve for comparison and must not be passed to upsert().
            ContextResource resource{};
            resource.relative_path = read.text(0);
            resource.resource_type = ContextResourceType::parse(read.text(1)).value_or(ContextResourceType::file());
            resource.content_hash = read.optional_text(2);
            resource.size_bytes = read.optional_integer(3);
            resource.is_active = read.flag(4);
            resource.metadata_json = read.optional_text(5);
            return read.finish(std::move(resource));
        },
        project_id);
}

Result<void> ContextResourceRepository::upsert(sqlite::Connection& connection, const ContextResource& resource) {
    // Records are plain structs whose fields can change after creation, so they are checked again
    // here. A refused record returns its validation error and the table is not touched.
    if (auto valid = resource.validate(); !valid) return valid;
    // In the update branch "excluded" means the row that could not be inserted. The id and
    // created_at are missing from the SET list, which is what keeps the old ones. For example, a
    // stored hash followed by a record without one leaves the column NULL under the old id.
    return connection.run(
        "INSERT INTO context_resources (id, project_id, relative_path, resource_type, content_hash, size_bytes, "
        "is_active, metadata_json, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
        "ON CONFLICT(project_id, relative_path) DO UPDATE SET resource_type = excluded.resource_type, "
        "content_hash = excluded.content_hash, size_bytes = excluded.size_bytes, is_active = excluded.is_active, "
        "metadata_json = excluded.metadata_json, updated_at = excluded.updated_at",
        resource.id, resource.project_id, resource.relative_path, resource.resource_type.to_text(),
        resource.content_hash, resource.size_bytes, resource.is_active, resource.metadata_json,
        format_rfc3339(resource.created_at), format_rfc3339(resource.updated_at));
}

Result<bool> ContextResourceRepository::remove(sqlite::Connection& connection, std::string_view project_id,
                                               std::string_view relative_path) {
    // A path without a row gives false, not an error, so a repeated removal does no harm.
    return connection.execute_any("DELETE FROM context_resources WHERE project_id = ?1 AND relative_path = ?2",
                                  project_id, relative_path);
}

}  // namespace quillset

#undef SELECT_CONTEXT_RESOURCES
