#pragma once

#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The project with this id, read on a connection whose lock the caller holds;
// "NOT_FOUND" "Project not found with ID '<id>'" when no project has it.
Result<Project> find_project(sqlite::Connection& connection, std::string_view project_id);

}  // namespace quillset
