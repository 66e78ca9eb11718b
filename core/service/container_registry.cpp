#include <algorithm>
#include <limits>

#include "core/service/core_service_container.hpp"
#include "core/service/project_service.hpp"
#include "core/service/watcher_services.hpp"

namespace quillset {

Result<Project> CoreServiceContainer::register_project(std::string_view local_path,
                                                       std::optional<std::string_view> storage_connection_id,
                                                       std::optional<SyncPolicy> sync_policy) const {
    return ProjectService(clock()).register_project(*db_, *watcher_, local_path, storage_connection_id,
                                             std::move(sync_policy));
}

Result<Project> CoreServiceContainer::bind_local_folder(std::string_view project_id,
                                                        std::string_view local_path) const {
    return ProjectService(clock()).bind_local_folder(*db_, *watcher_, project_id, local_path);
}

Result<Project> CoreServiceContainer::relink_project(std::string_view project_id,
                                                     std::string_view new_local_path) const {
    return ProjectService(clock()).relink_project(*db_, *watcher_, project_id, new_local_path);
}

Result<void> CoreServiceContainer::remove_project(std::string_view project_id) const {
    return ProjectService(clock()).remove_project(*db_, *watcher_, project_id);
}

Result<std::vector<ProjectProbe>> CoreServiceContainer::scan_projects(std::string_view root_path,
                                                                      std::optional<std::uint64_t> max_depth) const {
    // The service clamps the depth to 1..5; a wider number only has to reach it unchanged in meaning.
    std::optional<unsigned> depth;
    if (max_depth) depth = static_cast<unsigned>(std::min<std::uint64_t>(*max_depth, std::numeric_limits<unsigned>::max()));
    return ProjectService(clock()).scan_projects(*db_, root_path, depth);
}

Result<Project> CoreServiceContainer::set_project_ingest_policy(std::string_view project_id,
                                                                RemoteIngestPolicy policy) const {
    return ProjectService(clock()).set_project_ingest_policy(*db_, project_id, policy);
}

Result<std::uint64_t> CoreServiceContainer::set_global_ingest_policy(RemoteIngestPolicy policy) const {
    return ProjectService(clock()).set_global_ingest_policy(*db_, policy);
}

Result<WatcherHealth> CoreServiceContainer::get_watcher_health() const { return watcher_health(*db_, *watcher_); }

// The scheduler sleeps while no project can become due by itself; a queued
// change can make an immediate project due, so it is told.
Result<std::vector<PendingChange>> CoreServiceContainer::flush_watcher_events() const {
    auto changes = flush_watcher(*db_, *watcher_);
    if (changes && !changes->empty()) wake_scheduler();
    return changes;
}

Result<std::optional<PendingChange>> CoreServiceContainer::evaluate_file_change(std::string_view project_id,
                                                                                std::string_view relative_path) const {
    auto change = evaluate_project_file_change(*db_, project_id, relative_path);
    if (change && *change) wake_scheduler();
    return change;
}

}  // namespace quillset
