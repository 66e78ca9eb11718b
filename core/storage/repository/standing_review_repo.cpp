/*
 * Keeps the paths held back for review, one row per project and path. Holding a list first clears
 * the project's earlier rows, so the table reflects the latest list; settling removes the given
 * paths or the whole project's.
 */
#include "core/storage/repository/standing_review_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

namespace quillset {

Result<void> StandingReviewRepository::hold(sqlite::Connection& connection, std::string_view project_id,
                                            const std::vector<std::string>& relative_paths, Timestamp held_at) {
    // Clearing comes first so that paths missing from the new list disappear; an empty list
    // therefore just clears the project. A failure in the loop below leaves the old rows deleted,
    // which is why the caller's transaction matters.
    if (auto cleared = settle_all(connection, project_id); !cleared) return fail(std::move(cleared.error()));
    const std::string at = format_rfc3339(held_at);
    // Repeated paths are ignored by the insert: a, b, a leaves two rows, both with the same
    // held_at text.
    for (const std::string& path : relative_paths) {
        auto held = connection.run(
            "INSERT OR IGNORE INTO standing_reviews (project_id, relative_path, held_at) VALUES (?1, ?2, ?3)",
            project_id, path, at);
        if (!held) return held;
    }
    return {};
}

Result<std::vector<StandingReview>> StandingReviewRepository::list_for_project(sqlite::Connection& connection,
                                                                               std::string_view project_id) {
    return connection.query_all(
        "SELECT relative_path, held_at FROM standing_reviews WHERE project_id = ?1 ORDER BY relative_path",
        [](const sqlite::Row& row) -> Result<StandingReview> {
            RowReader read(row);
            StandingReview review{.relative_path = read.text(0), .held_at = read.time_or_now(1)};
            return read.finish(std::move(review));
        },
        project_id);
}

// Paths without a row are passed over, and an empty list does nothing. To drop the whole project's
// review, settle_all is the call.
Result<void> StandingReviewRepository::settle(sqlite::Connection& connection, std::string_view project_id,
                                              const std::vector<std::string>& relative_paths) {
    for (const std::string& path : relative_paths) {
        auto settled = connection.run("DELETE FROM standing_reviews WHERE project_id = ?1 AND relative_path = ?2",
                                      project_id, path);
        if (!settled) return settled;
    }
    return {};
}

Result<std::uint64_t> StandingReviewRepository::settle_all(sqlite::Connection& connection,
                                                           std::string_view project_id) {
    return connection.execute("DELETE FROM standing_reviews WHERE project_id = ?1", project_id);
}

}  // namespace quillset
