/*
 * Loads and saves projects in the `projects` table. The lookups and the list share one column list
 * and `map_row`, which reads by position, while both writes validate the project before they
 * prepare a statement. A lookup without a match answers an empty optional, not an error. Reading
 * is lenient about settings, which fall back to defaults, so a project loaded and saved again may
 * replace an unreadable setting with its default.
 */
#include "core/storage/repository/project_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_PROJECTS \
    "SELECT id, canonical_identity, local_path, storage_connection_id, sync_policy, " \
    "created_at, updated_at, paused_until, sync_enabled, name, remote_ingest_policy " \
    "FROM projects "

namespace quillset {

namespace {

// NULL and text that does not parse both end as no time, so a damaged `paused_until` does not fail
// the read.
std::optional<Timestamp> parse_optional_time(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return Timestamp::parse_rfc3339(*text);
}

// A missing or unknown policy becomes PromptAlways.
RemoteIngestPolicy ingest_policy_or_default(const std::optional<std::string>& text) {
    if (!text) return RemoteIngestPolicy::PromptAlways;
    return parse_remote_ingest_policy(*text).value_or(RemoteIngestPolicy::PromptAlways);
}

}  // namespace

// The indices follow the SELECT list, not the order of the fields: `name` is the second field but
// column 9. A new column is best added at the end of the list, which leaves the existing indices
// valid. A missing `sync_enabled` counts as 1, so it reads as enabled, as does any other value but
// 0.
Result<Project> ProjectRepository::map_row(const sqlite::Row& row) {
    RowReader read(row);
    // Fields in declaration order; the strict columns keep their column order among themselves.
    Project project{
        .id = read.text(0),
        .name = read.text_or_none(9),
        .canonical_identity = read.optional_text(1),
        .local_path = read.optional_text(2),
        .storage_connection_id = read.optional_text(3),
        .sync_policy = SyncPolicy::parse(read.text(4)).value_or(SyncPolicy::manual()),
        .sync_enabled = read.integer_or_none(8).value_or(1) != 0,
        .paused_until = parse_optional_time(read.text_or_none(7)),
        .remote_ingest_policy = ingest_policy_or_default(read.text_or_none(10)),
        .created_at = read.time_or_now(5),
        .updated_at = read.time_or_now(6),
    };
    return read.finish(std::move(project));
}

Result<std::optional<Project>> ProjectRepository::find_by_id(sqlite::Connection& connection, std::string_view id) {
    return connection.query_first(
        SELECT_PROJECTS "WHERE id = ?1",
        map_row, id);
}

Result<std::optional<Project>> ProjectRepository::find_by_local_path(sqlite::Connection& connection,
                                                                     std::string_view local_path) {
    return connection.query_first(
        SELECT_PROJECTS "WHERE local_path = ?1",
        map_row, local_path);
}

Result<std::optional<Project>> ProjectRepository::find_by_canonical_identity(sqlite::Connection& connection,
                                                                             std::string_view canonical_identity) {
    return connection.query_first(
        SELECT_PROJECTS "WHERE canonical_identity = ?1",
        map_row, canonical_identity);
}

// Sorted by the stored text of the time, which depends on the uniform format the insert writes.
Result<std::vector<Project>> ProjectRepository::list(sqlite::Connection& connection) {
    return connection.query_all(
        SELECT_PROJECTS "ORDER BY created_at ASC",
        map_row);
}

Result<void> ProjectRepository::insert(sqlite::Connection& connection, const Project& project) {
    if (auto valid = project.validate(); !valid) return valid;
    auto statement = connection.prepare(
        "INSERT INTO projects (id, canonical_identity, local_path, storage_connection_id, sync_policy, created_at, "
        "updated_at, paused_until, sync_enabled, name, remote_ingest_policy) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
    if (!statement) return fail(std::move(statement.error()));
    // Values are bound by position and must follow the statement's column list, where `name` is
    // tenth.
    auto inserted = statement->execute(project.id, project.canonical_identity, project.local_path,
                                       project.storage_connection_id, project.sync_policy.to_text(),
                                       format_rfc3339(project.created_at), format_rfc3339(project.updated_at),
                                       db_time(project.paused_until), project.sync_enabled, project.name,
                                       to_text(project.remote_ingest_policy));
    if (!inserted) return fail(std::move(inserted.error()));
    // A plain INSERT either adds its row or fails, so the row count needs no check.
    return {};
}

// Leaves `created_at` out of the statement, so a changed creation time in `project` is not stored.
// `updated_at` is written as given; the caller must set it beforehand.
Result<bool> ProjectRepository::update(sqlite::Connection& connection, const Project& project) {
    if (auto valid = project.validate(); !valid) return fail(std::move(valid.error()));
    auto statement = connection.prepare(
        "UPDATE projects SET canonical_identity = ?1, local_path = ?2, storage_connection_id = ?3, "
        "sync_policy = ?4, updated_at = ?5, paused_until = ?6, sync_enabled = ?7, name = ?8, "
        "remote_ingest_policy = ?9 WHERE id = ?10");
    if (!statement) return fail(std::move(statement.error()));
    auto changed = statement->execute(project.canonical_identity, project.local_path, project.storage_connection_id,
                                      project.sync_policy.to_text(), format_rfc3339(project.updated_at),
                                      db_time(project.paused_until), project.sync_enabled, project.name,
                                      to_text(project.remote_ingest_policy), project.id);
    if (!changed) return fail(std::move(changed.error()));
    // False means that no row has this id. SQLite counts matched rows even when the values stay
    // the same, so saving an unchanged project still answers true.
    return *changed > 0;
}

}  // namespace quillset

#undef SELECT_PROJECTS
