/*
 * Passes requests about projects and watched folders to the services that carry them out, lending
 * them the container's database, watcher and clock, and then tells the scheduler what changed.
 * Registering, binding or relinking a folder starts the project over in the scheduler, while a
 * removal only wakes it. Changes reported by the watcher, or by a check of one file, are offered
 * to the scheduler before they are returned. Scans, ingest policies and the health report involve
 * no scheduler step. Follow-up steps run only after the service has succeeded, and the service's
 * own result or error is what the caller gets.
 */
#include <algorithm>
#include <limits>
#include <span>

#include "core/service/core_service_container.hpp"
#include "core/service/project_service.hpp"
#include "core/service/watcher_services.hpp"

namespace quillset {

// A project on a new folder is synced by the scheduler at once, and its
// interval counts from that sync.
Result<Project> CoreServiceContainer::register_project(std::string_view local_path,
                                                       std::optional<std::string_view> storage_connection_id,
                                                       std::optional<SyncPolicy> sync_policy) const {
    auto project = ProjectService(clock()).register_project(*db_, *watcher_, local_path, storage_connection_id,
                                                            std::move(sync_policy));
    // The id comes from the returned project, since none exists before registration. A failed call
    // leaves the scheduler's state as it was.
    if (project) start_over_in_scheduler(project->id);
    return project;
}

Result<Project> CoreServiceContainer::bind_local_folder(std::string_view project_id,
                                                        std::string_view local_path) const {
    auto project = ProjectService(clock()).bind_local_folder(*db_, *watcher_, project_id, local_path);
    if (project) start_over_in_scheduler(project->id);
    return project;
}

Result<Project> CoreServiceContainer::relink_project(std::string_view project_id,
                                                     std::string_view new_local_path) const {
    auto project = ProjectService(clock()).relink_project(*db_, *watcher_, project_id, new_local_path);
    if (project) start_over_in_scheduler(project->id);
    return project;
}

Result<void> CoreServiceContainer::remove_project(std::string_view project_id) const {
    auto removed = ProjectService(clock()).remove_project(*db_, *watcher_, project_id);
    // No start-over here: the project is gone, so the loop only needs to look again at what is
    // left.
    if (removed) wake_scheduler();
    return removed;
}

Result<std::vector<ProjectProbe>> CoreServiceContainer::scan_projects(std::string_view root_path,
                                                                      std::optional<std::uint64_t> max_depth) const {
    // The service clamps the depth to 1..5; a wider number only has to reach it unchanged in meaning.
    std::optional<unsigned> depth;
    // A plain cast would wrap: with a 32-bit unsigned, 4294967299 would become 3 and pass as a
    // valid depth. Capped first, it arrives as 4294967295.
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

Result<std::vector<PendingChange>> CoreServiceContainer::flush_watcher_events() const {
    auto changes = flush_watcher(*db_, *watcher_);
    if (changes) take_up_queued_changes(*changes);
    return changes;
}

Result<std::optional<PendingChange>> CoreServiceContainer::evaluate_file_change(std::string_view project_id,
                                                                                std::string_view relative_path) const {
    auto change = evaluate_project_file_change(*db_, project_id, relative_path);
    // The result can hold an error, no change, or one change, so both layers are tested before the
    // inner value is read. The span points into the local result, which stays in place until the
    // call is over.
    if (change && *change) take_up_queued_changes(std::span<const PendingChange>(&**change, 1));
    return change;
}

}  // namespace quillset
