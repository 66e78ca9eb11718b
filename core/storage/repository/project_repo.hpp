#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The `projects` table. Never deletes rows. The caller holds the database lock.
struct ProjectRepository {
    static Result<std::optional<Project>> find_by_id(sqlite::Connection& connection, std::string_view id);
    // Exact, case-sensitive match of the canonical path text.
    static Result<std::optional<Project>> find_by_local_path(sqlite::Connection& connection,
                                                             std::string_view local_path);
    static Result<std::optional<Project>> find_by_canonical_identity(sqlite::Connection& connection,
                                                                     std::string_view canonical_identity);
    // Oldest first by the stored created_at text.
    static Result<std::vector<Project>> list(sqlite::Connection& connection);

    static Result<void> insert(sqlite::Connection& connection, const Project& project);
    // False when no row has the id. created_at is never rewritten.
    static Result<bool> update(sqlite::Connection& connection, const Project& project);

    // Identity columns are strict; settings and kinds fall back to their defaults.
    static Result<Project> map_row(const sqlite::Row& row);
};

}  // namespace quillset
