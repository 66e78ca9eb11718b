/*
 * Wraps the repository lookup so that a missing row becomes an error too, leaving callers a single
 * failure path instead of an optional to check.
 */
#include "core/service/project_lookup.hpp"

#include <fmt/format.h>

#include "core/storage/repository/project_repo.hpp"

namespace quillset {

Result<Project> find_project(sqlite::Connection& connection, std::string_view project_id) {
    auto found = ProjectRepository::find_by_id(connection, project_id);
    if (!found) return fail(std::move(found.error()));
    if (!*found) return fail(ErrorCode::NotFound, fmt::format("Project not found with ID '{}'", project_id));
    return std::move(**found);
}

}  // namespace quillset
