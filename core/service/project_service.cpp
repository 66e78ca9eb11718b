/*
 * Manages the stored projects and keeps the folder watcher in step with them. Operations that take
 * a folder first check it and reduce it to canonical text, then lock the database, look for
 * clashes by path and Git identity, write the row, and turn to the watcher only after that write
 * succeeded. The watcher's mutex is taken while the database lock is still held; new code has to
 * keep this order, or two threads could block each other. Relinking and binding share
 * point_at_folder, while registering may also create a row.
 */
#include "core/service/project_service.hpp"

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include "core/common/unicode.hpp"
#include "core/platform/git_repository.hpp"
#include "core/service/project_lookup.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// The words of the folder checks, by operation.
struct FolderWords {
    // A complete message; the three after it are prefixes that the path as given is appended to.
    std::string_view empty;
    std::string_view missing;
    std::string_view not_folder;
    std::string_view not_canonical;
    // Starts the message for a path that is not valid UTF-8.
    std::string_view label;
};

constexpr FolderWords kRegisterWords{"Project local_path cannot be empty", "Project path does not exist: ",
                                     "Project path is not a directory: ", "Failed to canonicalize project path ",
                                     "Project path"};
constexpr FolderWords kRelinkWords{"New project local_path cannot be empty", "New project path does not exist: ",
                                   "New project path is not a directory: ", "Failed to canonicalize new project path ",
                                   "New project path"};
constexpr FolderWords kBindWords{"Local folder path cannot be empty", "Local folder path does not exist: ",
                                 "Local folder path is not a directory: ", "Failed to canonicalize local path ",
                                 "Local folder path"};

std::string cat(std::string_view a, std::string_view b) { return std::string(a) + std::string(b); }

// The canonical path text of an existing folder, checked before any lock.
Result<std::string> prepare_folder(std::string_view path, const FolderWords& words) {
    // Surrounding white space is dropped before any check, so a path made only of blanks counts as
    // empty.
    const std::string trimmed(unicode::trim(path));
    if (trimmed.empty()) return fail(AppError::validation(std::string(words.empty)));
    // For messages only: the file system calls keep the original bytes, which the lossy form may
    // have replaced.
    const std::string shown_path = unicode::decode_lossy(trimmed);
    std::error_code error;
    const fs::file_status status = fs::status(trimmed, error);
    if (!fs::exists(status)) return fail(AppError::validation(cat(words.missing, shown_path)));
    if (!fs::is_directory(status)) return fail(AppError::validation(cat(words.not_folder, shown_path)));
    // Resolves links and dot segments, so that different spellings of a folder become one text.
    // "/work/../src" and "/src" both give "/src" when no links are involved, and the lookup by
    // path then finds either.
    const fs::path canonical = fs::canonical(trimmed, error);
    if (error) return fail(ErrorCode::IoError, cat(words.not_canonical, shown_path) + ": " + error.message());
    // Stored as text, the path has to name this folder exactly.
    if (!unicode::is_valid_utf8(canonical.native())) {
        return fail(AppError::validation(cat(words.label, " is not valid UTF-8: ") +
                                         unicode::decode_lossy(canonical.native())));
    }
    return canonical.native();
}

// Separates two outcomes: an error means that reading the repository failed, while an empty
// optional means the folder has no Git repository and is still usable.
Result<std::optional<std::string>> folder_identity(const std::string& canonical) {
    auto info = read_git_repository_info(canonical);
    if (!info) return fail(std::move(info.error()));
    if (!*info) return std::optional<std::string>{};
    return (*info)->normalized_remote;
}

// Uses the same wording as find_project, for writes that turn out to match no row.
AppError project_not_found(std::string_view project_id) {
    return {ErrorCode::NotFound, cat("Project not found with ID '", project_id) + "'"};
}

// An update that matches no row is not a database error, so it is turned into NotFound here;
// otherwise callers would report success for a project that is gone.
Result<void> update_project(sqlite::Connection& connection, const Project& project) {
    auto updated = ProjectRepository::update(connection, project);
    if (!updated) return fail(std::move(updated.error()));
    if (!*updated) return fail(project_not_found(project.id));
    return {};
}

// Watching never fails an operation: the watcher records its own error state.
void watch(WatcherSlot& slot, const Project& project, bool unwatch_first = false) {
    // Callers already hold the database lock at this point. An empty slot or a project without a
    // folder is simply skipped.
    std::lock_guard lock(slot.mutex);
    if (!slot.value || !project.local_path) return;
    // Needed when the project may still be watched at its former folder.
    if (unwatch_first) (void)slot.value->unwatch_project(project.id);
    (void)slot.value->watch_project(project.id, *project.local_path);
}

}  // namespace

Result<Project> ProjectService::get_project(DatabaseHandle& db, std::string_view project_id) const {
    auto lock = db.lock();
    // The lock lives until the function returns, which meets find_project's requirement that its
    // caller holds it.
    return find_project(lock.connection(), project_id);
}

Result<std::vector<Project>> ProjectService::list_projects(DatabaseHandle& db) const {
    auto lock = db.lock();
    return ProjectRepository::list(lock.connection());
}

Result<std::vector<ProjectProbe>> ProjectService::scan_projects(DatabaseHandle& db, std::string_view root_path,
                                                                std::optional<unsigned> max_depth) const {
    const std::string root(unicode::trim(root_path));
    if (root.empty()) return fail(AppError::validation("Scan root_path cannot be empty"));
    std::error_code error;
    if (!fs::exists(fs::status(root, error))) {
        return fail(AppError::validation("Scan path does not exist: " + unicode::decode_lossy(root)));
    }
    // The known paths are copied out under a short lock, so the walk through the folders below
    // does not hold up other database users.
    std::vector<std::string> registered;
    {
        auto lock = db.lock();
        auto projects = ProjectRepository::list(lock.connection());
        if (!projects) return fail(std::move(projects.error()));
        for (Project& project : *projects) {
            // Projects without a local folder have nothing the scan could run into.
            if (project.local_path) registered.push_back(std::move(*project.local_path));
        }
    }
    // Without a given depth the scan uses 3.
    return scan_for_git_projects(root, max_depth.value_or(3), registered);
}

// Ends in one of three ways: a conflict if the path or identity already belongs to a project with
// a folder, a folder attached to a known project that has none, or a new row.
Result<Project> ProjectService::register_project(DatabaseHandle& db, WatcherSlot& watcher, std::string_view local_path,
                                                 std::optional<std::string_view> storage_connection_id,
                                                 std::optional<SyncPolicy> sync_policy) const {
    // The disk and Git reads come before the lock, so a slow folder does not block the database.
    auto canonical = prepare_folder(local_path, kRegisterWords);
    if (!canonical) return fail(std::move(canonical.error()));
    auto identity = folder_identity(*canonical);
    if (!identity) return fail(std::move(identity.error()));

    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    // The path is checked first, as it also catches folders without a Git identity, which the next
    // check skips.
    auto at_path = ProjectRepository::find_by_local_path(connection, *canonical);
    if (!at_path) return fail(std::move(at_path.error()));
    if (*at_path) {
        return fail(AppError::conflict("A project is already registered at local path '" + *canonical +
                                       "' (ID: " + (*at_path)->id + ")"));
    }

    if (*identity) {
        auto same = ProjectRepository::find_by_canonical_identity(connection, **identity);
        if (!same) return fail(std::move(same.error()));
        if (*same) {
            // The identity is known but has no folder here, so the existing project takes this one
            // and keeps its id instead of gaining a duplicate.
            Project workspace = std::move(**same);
            if (workspace.local_path) {
                return fail(AppError::conflict("A project with canonical identity '" + **identity +
                                               "' is already registered at '" + *workspace.local_path +
                                               "' (ID: " + workspace.id + ")"));
            }
            workspace.local_path = *canonical;
            if (sync_policy) workspace.sync_policy = *sync_policy;
            // The two optional arguments are treated differently: a given policy replaces the
            // stored one, but a given connection only fills a gap. A project stored with
            // connection A keeps A even when B is passed.
            if (storage_connection_id && !workspace.storage_connection_id) {
                workspace.storage_connection_id = std::string(*storage_connection_id);
            }
            workspace.updated_at = clock_->now();
            if (auto updated = update_project(connection, workspace); !updated) return fail(std::move(updated.error()));
            watch(watcher, workspace);
            return workspace;
        }
    }

    std::optional<std::string> connection_id;
    if (storage_connection_id) {
        connection_id = std::string(*storage_connection_id);
    } else {
        // With no connection named, the active one is used; if none is active, the project is
        // created without a connection.
        auto active = StorageConnectionRepository::find_active(connection);
        if (!active) return fail(std::move(active.error()));
        if (*active) connection_id = (*active)->id;
    }
    auto project = Project::create(*identity, *canonical, connection_id, *clock_);
    if (!project) return fail(std::move(project.error()));
    if (sync_policy) project->sync_policy = *sync_policy;
    // A failed insert returns before the watcher is touched, so no folder is watched for a project
    // that was not stored.
    if (auto inserted = ProjectRepository::insert(connection, *project); !inserted) {
        return fail(std::move(inserted.error()));
    }
    watch(watcher, *project);
    return project;
}

Result<Project> ProjectService::relink_project(DatabaseHandle& db, WatcherSlot& watcher, std::string_view project_id,
                                               std::string_view new_local_path) const {
    auto canonical = prepare_folder(new_local_path, kRelinkWords);
    if (!canonical) return fail(std::move(canonical.error()));
    // Read before the lock; the lambda below only hands the result back. A Git failure is
    // therefore reported even ahead of an unknown project id.
    auto identity = folder_identity(*canonical);
    if (!identity) return fail(std::move(identity.error()));

    auto lock = db.lock();
    auto project = point_at_folder(
        lock.connection(), project_id, *canonical, [&] { return identity; },
        "Another project is already registered at local path '",
        [](const std::string& stored, const std::string& folder) {
            return "Cannot relink project: canonical identity mismatch ('" + stored + "' vs '" + folder + "')";
        });
    if (!project) return fail(std::move(project.error()));
    // Drops the existing watch first, because this id may still be tied to the old folder.
    watch(watcher, *project, true);
    return project;
}

Result<Project> ProjectService::bind_local_folder(DatabaseHandle& db, WatcherSlot& watcher,
                                                  std::string_view project_id, std::string_view local_path) const {
    auto canonical = prepare_folder(local_path, kBindWords);
    if (!canonical) return fail(std::move(canonical.error()));

    auto lock = db.lock();
    // Unlike relinking, the Git read happens inside point_at_folder and under the lock, so an
    // unknown project or a taken path is reported before a Git failure.
    auto project = point_at_folder(
        lock.connection(), project_id, *canonical, [&] { return folder_identity(*canonical); },
        "Another workspace is already bound to local path '",
        [](const std::string& stored, const std::string& folder) {
            return "Cannot bind local folder: canonical identity mismatch. Workspace is '" + stored +
                   "' but folder is '" + folder + "'";
        });
    if (!project) return fail(std::move(project.error()));
    // A previous folder of the project stops being watched inside the watcher.
    watch(watcher, *project);
    return project;
}

// The shared core of relinking and binding; the caller must hold the database lock. read_identity
// is called only after the path check passes, taken is the start of the message for an occupied
// path, and mismatch builds its text from the stored and the folder's identity, in that order.
Result<Project> ProjectService::point_at_folder(
    sqlite::Connection& connection, std::string_view project_id, const std::string& canonical,
    const std::function<Result<std::optional<std::string>>()>& read_identity, std::string_view taken,
    const std::function<std::string(const std::string&, const std::string&)>& mismatch) const {
    auto project = find_project(connection, project_id);
    if (!project) return fail(std::move(project.error()));
    auto at_path = ProjectRepository::find_by_local_path(connection, canonical);
    if (!at_path) return fail(std::move(at_path.error()));
    // Finding the project itself at this path is no conflict, so pointing it at its current folder
    // again succeeds and renews updated_at.
    if (*at_path && (*at_path)->id != project->id) {
        return fail(AppError::conflict(cat(taken, canonical) + "' (ID: " + (*at_path)->id + ")"));
    }
    auto identity = read_identity();
    if (!identity) return fail(std::move(identity.error()));
    // Compared only when both sides have an identity. A project stored with one therefore accepts
    // a folder without any, and keeps its own.
    if (project->canonical_identity && *identity && *project->canonical_identity != **identity) {
        return fail(AppError::conflict(mismatch(*project->canonical_identity, **identity)));
    }
    // An identity, once set, never changes; a project without one adopts the folder's.
    if (!project->canonical_identity) project->canonical_identity = *identity;
    project->local_path = canonical;
    project->updated_at = clock_->now();
    if (auto updated = update_project(connection, *project); !updated) return fail(std::move(updated.error()));
    return project;
}

Result<void> ProjectService::remove_project(DatabaseHandle& db, WatcherSlot& watcher,
                                            std::string_view project_id) const {
    auto lock = db.lock();
    // The result is the number of deleted rows, so 0 means that no project had this id.
    auto deleted = lock.connection().execute("DELETE FROM projects WHERE id = ?1", project_id);
    if (!deleted) return fail(std::move(deleted.error()));
    if (*deleted == 0) return fail(project_not_found(project_id));
    // Taken after the database lock, in the same order as in watch, and only once the row is gone;
    // an unknown id leaves the watcher alone.
    std::lock_guard watcher_lock(watcher.mutex);
    if (watcher.value) (void)watcher.value->unwatch_project(project_id);
    return {};
}

Result<std::uint64_t> ProjectService::set_global_ingest_policy(DatabaseHandle& db, RemoteIngestPolicy policy) const {
    auto lock = db.lock();
    // Without a WHERE clause this sets the policy and the time stamp on every row, including those
    // that already had the policy. The result is the number of rows, so an empty table gives 0
    // rather than an error.
    return lock.connection().execute("UPDATE projects SET remote_ingest_policy = ?1, updated_at = ?2", to_text(policy),
                                     clock_->now().to_db_text());
}

Result<Project> ProjectService::set_project_ingest_policy(DatabaseHandle& db, std::string_view project_id,
                                                          RemoteIngestPolicy policy) const {
    auto lock = db.lock();
    // Reading and writing under one lock matters because update is given the whole project: a
    // change made by another lock holder in between would be overwritten with old values.
    auto project = find_project(lock.connection(), project_id);
    if (!project) return fail(std::move(project.error()));
    project->remote_ingest_policy = policy;
    project->updated_at = clock_->now();
    if (auto updated = update_project(lock.connection(), *project); !updated) return fail(std::move(updated.error()));
    return project;
}

}  // namespace quillset
