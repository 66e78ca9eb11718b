/*
 * Records which file contents are still owed to a path of a project on one storage connection, and
 * lists or drops them. At most one entry stands per path, and a new one overwrites the old. An
 * entry can be dropped either by path and content hash or by path alone, and the difference
 * matters when it was replaced after the caller read it.
 */
#include "core/storage/repository/owed_put_back_repo.hpp"

#include <algorithm>
#include <cstdint>

#include "core/storage/repository/row_reader.hpp"

namespace quillset {

Result<void> OwedPutBackRepository::keep(sqlite::Connection& connection, std::string_view project_id,
                                         std::string_view storage_connection_id,
                                         const std::vector<OwedPutBack>& owed) {
    // Entries are written one by one and the first failure ends the loop; those already written
    // stay unless the caller's transaction undoes them. If a path occurs twice in the list, the
    // later entry wins.
    for (const OwedPutBack& put_back : owed) {
        auto kept = connection.run(
            "INSERT INTO owed_put_backs (project_id, storage_connection_id, relative_path, content_hash, size_bytes, "
            "listed_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6) ON CONFLICT (project_id, storage_connection_id, relative_path) "
            "DO UPDATE SET content_hash = excluded.content_hash, size_bytes = excluded.size_bytes, "
            "listed_at = excluded.listed_at",
            project_id, storage_connection_id, put_back.relative_path, put_back.content_hash,
            static_cast<std::int64_t>(put_back.size_bytes), format_rfc3339(put_back.listed_at));
        if (!kept) return kept;
    }
    return {};
}

Result<std::vector<OwedPutBack>> OwedPutBackRepository::list(sqlite::Connection& connection,
                                                             std::string_view project_id,
                                                             std::string_view storage_connection_id) {
    return connection.query_all(
        "SELECT relative_path, content_hash, size_bytes, listed_at FROM owed_put_backs WHERE project_id = ?1 AND "
        "storage_connection_id = ?2 ORDER BY relative_path",
        [](const sqlite::Row& row) -> Result<OwedPutBack> {
            RowReader read(row);
            // An absent or negative size reads as 0. The clamp comes before the cast, which would
            // turn a stored -5 into a number just below 2^64.
            OwedPutBack owed{
                .relative_path = read.text(0),
                .content_hash = read.text(1),
                .size_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(0, read.optional_integer(2).value_or(0))),
                .listed_at = read.optional_time(3).value_or(Timestamp()),
            };
            return read.finish(std::move(owed));
        },
        project_id, storage_connection_id);
}

// The hash guards a newer entry: if H1 was listed and keep has since stored H2 at that path,
// forgetting H1 matches no row and H2 stays. Size and time are not compared.
Result<void> OwedPutBackRepository::forget(sqlite::Connection& connection, std::string_view project_id,
                                           std::string_view storage_connection_id, const OwedPutBack& owed) {
    return connection.run(
        "DELETE FROM owed_put_backs WHERE project_id = ?1 AND storage_connection_id = ?2 AND relative_path = ?3 AND "
        "content_hash = ?4",
        project_id, storage_connection_id, owed.relative_path, owed.content_hash);
}

Result<void> OwedPutBackRepository::forget_path(sqlite::Connection& connection, std::string_view project_id,
                                                std::string_view storage_connection_id,
                                                std::string_view relative_path) {
    return connection.run(
        "DELETE FROM owed_put_backs WHERE project_id = ?1 AND storage_connection_id = ?2 AND relative_path = ?3",
        project_id, storage_connection_id, relative_path);
}

}  // namespace quillset
