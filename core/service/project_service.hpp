#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/project.hpp"
#include "core/platform/folder_walk.hpp"
#include "core/service/file_watcher.hpp"
#include "core/storage/db.hpp"

namespace quillset {

// The registry of projects: registers folders, moves projects to other folders,
// gives cloud-only workspaces a folder, removes projects, and keeps the file
// watcher in step. It upholds what the table does not: no two projects share a
// folder, and no two projects with a folder share a git identity.
//
// A folder is compared by its canonical path text: `realpath` of the trimmed
// path, exact bytes (another letter case is another folder). A canonical path
// that is not UTF-8 is refused. The database lock comes before the watcher
// slot's; a folder that cannot be watched is saved all the same (the watcher
// keeps its own error state).
class ProjectService {
public:
    explicit ProjectService(const Clock& clock = SystemClock::instance()) : clock_(&clock) {}

    // "NOT_FOUND" "Project not found with ID '<id>'" when there is none.
    Result<Project> get_project(DatabaseHandle& db, std::string_view project_id) const;
    // Oldest first.
    Result<std::vector<Project>> list_projects(DatabaseHandle& db) const;
    // Git working copies under the root, 3 levels deep unless told (clamped to 1..5),
    // flagged when a project is registered at them.
    Result<std::vector<ProjectProbe>> scan_projects(DatabaseHandle& db, std::string_view root_path,
                                                    std::optional<unsigned> max_depth) const;

    // A new project for the folder, or the cloud-only workspace with the
    // folder's git identity, now bound to it. Without a connection id the most
    // recently updated active connection is taken.
    Result<Project> register_project(DatabaseHandle& db, WatcherSlot& watcher, std::string_view local_path,
                                     std::optional<std::string_view> storage_connection_id,
                                     std::optional<SyncPolicy> sync_policy) const;
    // Moves a project to another folder (or its own again); the old folder is no longer watched.
    Result<Project> relink_project(DatabaseHandle& db, WatcherSlot& watcher, std::string_view project_id,
                                   std::string_view new_local_path) const;
    // Gives a workspace (or a project with a folder) this folder.
    Result<Project> bind_local_folder(DatabaseHandle& db, WatcherSlot& watcher, std::string_view project_id,
                                      std::string_view local_path) const;
    // Deletes the project and, through the schema's foreign keys, its rows;
    // nothing outside the database is touched.
    Result<void> remove_project(DatabaseHandle& db, WatcherSlot& watcher, std::string_view project_id) const;

    // Every project; answers the number of rows changed.
    Result<std::uint64_t> set_global_ingest_policy(DatabaseHandle& db, RemoteIngestPolicy policy) const;
    Result<Project> set_project_ingest_policy(DatabaseHandle& db, std::string_view project_id,
                                              RemoteIngestPolicy policy) const;

private:
    // Under the database lock: the project now at the folder, which must not be
    // another project's; a stored identity must match the folder's.
    Result<Project> point_at_folder(sqlite::Connection& connection, std::string_view project_id,
                                    const std::string& canonical,
                                    const std::function<Result<std::optional<std::string>>()>& read_identity,
                                    std::string_view taken,
                                    const std::function<std::string(const std::string&, const std::string&)>& mismatch)
        const;

    const Clock* clock_;
};

}  // namespace quillset
