#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/domain/insight.hpp"
#include "core/domain/presets.hpp"
#include "core/service/context_service.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

Result<ContextFileContent> CoreServiceContainer::read_context_file(std::string_view project_path,
                                                                  std::string_view relative_path) const {
    return ContextService::read_context_file(project_path, relative_path);
}

Result<ContextScanResult> CoreServiceContainer::scan_path_context(
    std::string_view path, const std::optional<ContextSelection>& selection) const {
    return ContextService::scan_path_context(path, selection);
}

Result<std::filesystem::path> CoreServiceContainer::validate_context_path(std::string_view project_path,
                                                                         std::string_view relative_path) const {
    return ContextService::validate_context_path(project_path, relative_path);
}

Result<std::vector<ContextPreset>> CoreServiceContainer::detect_context_presets(std::string_view project_path) const {
    return ContextService::detect_context_presets(project_path);
}

Result<void> CoreServiceContainer::reveal_in_file_manager(std::string_view project_path,
                                                          std::optional<std::string_view> relative_path) const {
    return ContextService::reveal_in_file_manager(project_path, relative_path);
}

std::vector<AgentContextDestination> CoreServiceContainer::get_agent_context_destinations() const {
    return agent_context_destinations();
}

Result<ContextInsight> CoreServiceContainer::get_context_insight(
    std::string_view project_path, std::string_view relative_path,
    const std::optional<std::vector<std::string>>& available_paths) const {
    // Checked like every other path from the front end: no escaping the folder, also through links.
    auto file = ContextService::validate_context_path(project_path, relative_path);
    if (!file) return fail(std::move(file.error()));
    auto content = read_whole_utf8_file(*file);
    if (!content) {
        return fail(ErrorCode::IoError, fmt::format("Failed to read context file for insight: {}", content.error()));
    }
    if (!available_paths) return analyze_context_insight(relative_path, *content);
    return analyze_context_insight(relative_path, *content, *available_paths);
}

Result<ContextScanResult> CoreServiceContainer::scan_project_context(
    std::string_view project_id, const std::optional<ContextSelection>& selection) const {
    return ContextService::scan_project_context(*db_, project_id, selection);
}

Result<void> CoreServiceContainer::untrack_context_path(std::string_view project_id,
                                                        std::string_view relative_path) const {
    return ContextService::untrack_context_path(*db_, project_id, relative_path);
}

Result<void> CoreServiceContainer::write_project_context_file(std::string_view project_id,
                                                              std::string_view relative_path,
                                                              std::string_view content,
                                                              const std::optional<std::string>& expected_hash) const {
    return ContextService::write_project_context_file(*db_, project_id, relative_path, content, expected_hash);
}

Result<void> CoreServiceContainer::delete_project_context_file(std::string_view project_id,
                                                               std::string_view relative_path) const {
    return ContextService::delete_project_context_file(*db_, project_id, relative_path);
}

Result<ContextInsight> CoreServiceContainer::get_project_context_insight(std::string_view project_id,
                                                                        std::string_view relative_path) const {
    return ContextService::get_project_context_insight(*db_, project_id, relative_path);
}

Result<bool> CoreServiceContainer::clear_pending_change(std::string_view pending_change_id) const {
    auto lock = db_->lock();
    return PendingQueueRepository::delete_by_id(lock.connection(), pending_change_id);
}

Result<std::vector<PendingChange>> CoreServiceContainer::list_pending_changes(
    std::optional<std::string_view> project_id, std::optional<std::uint32_t> limit) const {
    auto lock = db_->lock();
    // A project's rows come whole, oldest first; the limit is for the all-projects view.
    if (project_id) return PendingQueueRepository::list_for_project(lock.connection(), *project_id);
    return PendingQueueRepository::list_recent(lock.connection(), limit);
}

Result<std::vector<PendingChange>> CoreServiceContainer::list_all_pending_changes(
    std::optional<std::uint32_t> limit) const {
    return list_pending_changes(std::nullopt, limit);
}

}  // namespace quillset
