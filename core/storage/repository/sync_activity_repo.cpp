#include "core/storage/repository/sync_activity_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_ACTIVITIES \
    "SELECT id, project_id, status, summary, details_json, created_at FROM sync_activities "

namespace quillset {

namespace {

Result<SyncActivity> map_activity(const sqlite::Row& row) {
    RowReader read(row);
    SyncActivity activity{
        .id = read.text(0),
        .project_id = read.optional_text(1),
        // An unknown status is history we still show, as a success.
        .status = parse_sync_activity_status(read.text(2)).value_or(SyncActivityStatus::Success),
        .summary = read.text(3),
        .details_json = read.optional_text(4),
        .created_at = read.time_or_now(5),
    };
    return read.finish(std::move(activity));
}

}  // namespace

Result<void> SyncActivityRepository::insert(sqlite::Connection& connection, const SyncActivity& activity) {
    if (auto valid = activity.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO sync_activities (id, project_id, status, summary, details_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        activity.id, activity.project_id, to_text(activity.status), activity.summary, activity.details_json,
        format_rfc3339(activity.created_at));
}

Result<std::vector<SyncActivity>> SyncActivityRepository::list_recent(sqlite::Connection& connection,
                                                                      std::uint32_t limit) {
    return connection.query_all(
        SELECT_ACTIVITIES "ORDER BY created_at DESC LIMIT ?1",
        map_activity, limit);
}

Result<std::vector<SyncActivity>> SyncActivityRepository::list_for_project(sqlite::Connection& connection,
                                                                           std::string_view project_id,
                                                                           std::uint32_t limit) {
    return connection.query_all(
        SELECT_ACTIVITIES "WHERE project_id = ?1 ORDER BY created_at DESC LIMIT ?2",
        map_activity, project_id, limit);
}

Result<std::uint64_t> SyncActivityRepository::clear(sqlite::Connection& connection,
                                                    std::optional<std::string_view> project_id) {
    if (project_id) return connection.execute("DELETE FROM sync_activities WHERE project_id = ?1", *project_id);
    return connection.execute("DELETE FROM sync_activities");
}

}  // namespace quillset

#undef SELECT_ACTIVITIES
