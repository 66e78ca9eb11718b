#include <filesystem>

#include <fmt/format.h>

#include "core/service/context_copy.hpp"
#include "core/service/context_service.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/project_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

Result<CopyResourceResult> CoreServiceContainer::copy_context_resource(
    std::string_view project_id, std::optional<std::string_view> source_relative_path,
    std::string_view destination_relative_path, std::optional<std::string_view> content, CopyMode mode) const {
    return ContextService::copy_context_resource(*db_, project_id, source_relative_path, destination_relative_path,
                                                 content, mode, clock());
}

Result<CopyFolderResult> CoreServiceContainer::copy_context_folder(
    std::string_view source_project_id, std::string_view source_folder_relative_path,
    std::optional<std::string_view> target_project_id, std::optional<std::string_view> target_project_path,
    std::optional<std::string_view> target_folder_relative_path, bool overwrite) const {
    // Held over the whole copy, every file read and write included.
    auto lock = db_->lock();
    auto source = ProjectRepository::find_by_id(lock.connection(), source_project_id);
    if (!source) return fail(std::move(source.error()));
    if (!*source) {
        return fail(ErrorCode::NotFound, fmt::format("Source project '{}' not found", source_project_id));
    }
    // A workspace without a folder has nothing to copy from; the process's own
    // folder is no stand-in for it.
    if (!(*source)->local_path) {
        return fail(AppError::validation("Cannot copy context folder from cloud-only workspace without local folder"));
    }
    const fs::path source_root = *(*source)->local_path;
    std::optional<fs::path> target_root;
    if (target_project_path) {
        target_root = fs::path(*target_project_path);
    } else if (target_project_id) {
        // An unknown target, or one without a folder, falls back to the source's own folder.
        auto target = ProjectRepository::find_by_id(lock.connection(), *target_project_id);
        if (target && *target && (*target)->local_path) target_root = fs::path(*(*target)->local_path);
    }
    return copy_context_folder_across_projects(lock.connection(), source_project_id, source_root,
                                               source_folder_relative_path, target_project_id,
                                               target_root.value_or(source_root), target_folder_relative_path,
                                               overwrite, clock());
}

}  // namespace quillset
