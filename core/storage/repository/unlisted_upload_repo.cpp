#include "core/storage/repository/unlisted_upload_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

namespace quillset {

Result<void> UnlistedUploadRepository::remember(sqlite::Connection& connection, std::string_view project_id,
                                                std::string_view storage_connection_id,
                                                const std::vector<UnlistedUpload>& uploads, Timestamp sent_at) {
    const std::string when = format_rfc3339(sent_at);
    for (const UnlistedUpload& upload : uploads) {
        auto added = connection.run(
            "INSERT OR IGNORE INTO unlisted_uploads (project_id, storage_connection_id, relative_path, content_hash, "
            "sent_at) VALUES (?1, ?2, ?3, ?4, ?5)",
            project_id, storage_connection_id, upload.relative_path, upload.content_hash, when);
        if (!added) return added;
    }
    return {};
}

Result<std::vector<UnlistedUpload>> UnlistedUploadRepository::list(sqlite::Connection& connection,
                                                                  std::string_view project_id,
                                                                  std::string_view storage_connection_id) {
    return connection.query_all(
        "SELECT relative_path, content_hash FROM unlisted_uploads WHERE project_id = ?1 AND storage_connection_id = ?2 "
        "ORDER BY relative_path, content_hash",
        [](const sqlite::Row& row) -> Result<UnlistedUpload> {
            RowReader read(row);
            UnlistedUpload upload{.relative_path = read.text(0), .content_hash = read.text(1)};
            return read.finish(std::move(upload));
        },
        project_id, storage_connection_id);
}

Result<void> UnlistedUploadRepository::forget(sqlite::Connection& connection, std::string_view project_id,
                                              std::string_view storage_connection_id, const UnlistedUpload& upload) {
    return connection.run(
        "DELETE FROM unlisted_uploads WHERE project_id = ?1 AND storage_connection_id = ?2 AND relative_path = ?3 "
        "AND content_hash = ?4",
        project_id, storage_connection_id, upload.relative_path, upload.content_hash);
}

Result<void> UnlistedUploadRepository::forget_path(sqlite::Connection& connection, std::string_view project_id,
                                                   std::string_view storage_connection_id,
                                                   std::string_view relative_path) {
    return connection.run(
        "DELETE FROM unlisted_uploads WHERE project_id = ?1 AND storage_connection_id = ?2 AND relative_path = ?3",
        project_id, storage_connection_id, relative_path);
}

}  // namespace quillset
