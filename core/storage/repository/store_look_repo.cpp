#include "core/storage/repository/store_look_repo.hpp"

#include <algorithm>
#include <cstdint>

#include "core/storage/repository/row_reader.hpp"

namespace quillset {

namespace {

std::optional<std::string> time_text(const std::optional<Timestamp>& time) {
    if (!time) return std::nullopt;
    return format_rfc3339(*time);
}

}  // namespace

Result<std::optional<StoreLook>> StoreLookRepository::find(sqlite::Connection& connection,
                                                           std::string_view storage_connection_id,
                                                           std::string_view project_key) {
    auto position = connection.query_first(
        "SELECT position FROM store_looks WHERE storage_connection_id = ?1 AND project_key = ?2",
        [](const sqlite::Row& row) -> Result<std::string> { return row.text_or_none(0).value_or(""); },
        storage_connection_id, project_key);
    if (!position) return fail(std::move(position.error()));
    if (!*position) return std::optional<StoreLook>{};
    StoreLook look;
    look.position = std::move(**position);
    auto files = connection.query_all(
        "SELECT relative_path, marks, content_hash, size_bytes, written_at, listed_hash, listed_since "
        "FROM store_look_files "
        "WHERE storage_connection_id = ?1 AND project_key = ?2",
        [](const sqlite::Row& row) -> Result<std::pair<std::string, LookedFile>> {
            RowReader read(row);
            std::string path = read.text(0);
            LookedFile file{.marks = read.text(1),
                            .content_hash = read.text(2),
                            .size_bytes = static_cast<std::uint64_t>(
                                std::max<std::int64_t>(0, read.optional_integer(3).value_or(0))),
                            .written_at = read.optional_time(4),
                            .listed_hash = read.text(5),
                            .listed_since = read.optional_time(6)};
            return read.finish(std::pair<std::string, LookedFile>(std::move(path), std::move(file)));
        },
        storage_connection_id, project_key);
    if (!files) return fail(std::move(files.error()));
    for (auto& [path, file] : *files) look.files.emplace(std::move(path), std::move(file));
    return std::optional<StoreLook>(std::move(look));
}

Result<void> StoreLookRepository::replace(sqlite::Connection& connection, std::string_view storage_connection_id,
                                          std::string_view project_key, const StoreLook* before,
                                          const StoreLook& look) {
    if (before == nullptr || before->position != look.position) {
        auto kept = connection.run(
            "INSERT INTO store_looks (storage_connection_id, project_key, position) VALUES (?1, ?2, ?3) "
            "ON CONFLICT (storage_connection_id, project_key) DO UPDATE SET position = excluded.position",
            storage_connection_id, project_key, look.position);
        if (!kept) return kept;
    }
    for (const auto& [path, file] : look.files) {
        if (before != nullptr) {
            const auto known = before->files.find(path);
            if (known != before->files.end() && known->second == file) continue;
        }
        auto kept = connection.run(
            "INSERT INTO store_look_files (storage_connection_id, project_key, relative_path, marks, content_hash, "
            "size_bytes, written_at, listed_hash, listed_since) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
            "ON CONFLICT (storage_connection_id, project_key, relative_path) DO UPDATE SET marks = excluded.marks, "
            "content_hash = excluded.content_hash, size_bytes = excluded.size_bytes, "
            "written_at = excluded.written_at, listed_hash = excluded.listed_hash, "
            "listed_since = excluded.listed_since",
            storage_connection_id, project_key, path, file.marks, file.content_hash,
            static_cast<std::int64_t>(file.size_bytes), time_text(file.written_at), file.listed_hash,
            time_text(file.listed_since));
        if (!kept) return kept;
    }
    if (before == nullptr) return {};
    for (const auto& [path, file] : before->files) {
        if (look.files.contains(path)) continue;
        auto gone = connection.run(
            "DELETE FROM store_look_files WHERE storage_connection_id = ?1 AND project_key = ?2 AND relative_path = ?3",
            storage_connection_id, project_key, path);
        if (!gone) return gone;
    }
    return {};
}

}  // namespace quillset
