#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/project_repo.hpp"

namespace quillset::bench {

// The value of a step a benchmark's fixture cannot do without; its error ends the benchmark.
template <typename T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().to_string());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// A fresh, migrated database at `database_file` with `folder` registered as a project.
struct ProjectDatabase {
    std::unique_ptr<DatabaseHandle> db;
    std::string project_id;
};

inline ProjectDatabase open_project_database(const std::filesystem::path& database_file,
                                             const std::filesystem::path& folder) {
    Database database = must(Database::open(database_file, SystemClock::instance()));
    must(database.migrate());
    ProjectDatabase opened{std::make_unique<DatabaseHandle>(std::move(database)), {}};
    const Project project = must(Project::create(std::nullopt, folder.native(), std::nullopt));
    auto lock = opened.db->lock();
    must(ProjectRepository::insert(lock.connection(), project));
    opened.project_id = project.id;
    return opened;
}

}  // namespace quillset::bench
