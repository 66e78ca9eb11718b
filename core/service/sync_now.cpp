/*
 * Runs sync_project on the calling thread, once for a named project or in turn over the listed
 * ones, and gathers the results.
 */
#include "core/service/sync_now.hpp"

#include "core/service/sync_service.hpp"

namespace quillset {

Result<std::vector<SyncResult>> sync_now(const CoreServiceContainer& container,
                                         std::optional<std::string_view> project_id) {
    std::vector<SyncResult> results;
    if (project_id) {
        auto result = sync_project(container, *project_id);
        if (!result) return fail(std::move(result.error()));
        results.push_back(std::move(*result));
        return results;
    }
    // Read once, before the first run: a project added meanwhile waits for the next call.
    auto projects = container.list_projects();
    if (!projects) return fail(std::move(projects.error()));
    for (const Project& project : *projects) {
        // Failures leave no gap: if the second of three fails, two results remain, so match them
        // by project_id, not position.
        if (auto result = sync_project(container, project.id)) results.push_back(std::move(*result));
    }
    return results;
}

}  // namespace quillset
