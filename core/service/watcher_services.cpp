/*
 * Wraps the file watcher and the stored queue of pending changes in functions that take the
 * database lock themselves, so callers must not already hold it. The two that use the watcher also
 * lock its slot and keep both locks until they return, which keeps the watcher in place during the
 * call. The others work from stored rows and, for a single path, the project's folder.
 */
#include "core/service/watcher_services.hpp"

#include <filesystem>
#include <mutex>

#include "core/service/context_change.hpp"
#include "core/service/project_lookup.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

Result<WatcherHealth> watcher_health(DatabaseHandle& db, WatcherSlot& slot) {
    auto lock = db.lock();
    std::lock_guard watcher_lock(slot.mutex);
    // A running watcher answers for itself, and the rest of the function builds the reply for an
    // empty slot.
    if (slot.value) return slot.value->health(lock.connection());
    WatcherHealth health;
    health.state = WatcherState::Stopped;
    // A failed count is not passed on: the field keeps its default and the caller still gets a
    // health report.
    const auto pending = PendingQueueRepository::count_pending(lock.connection(), std::nullopt);
    if (pending && *pending > 0) health.pending_queue_count = static_cast<std::uint64_t>(*pending);
    return health;
}

Result<std::vector<PendingChange>> flush_watcher(DatabaseHandle& db, WatcherSlot& slot) {
    auto lock = db.lock();
    std::lock_guard watcher_lock(slot.mutex);
    if (!slot.value) return std::vector<PendingChange>{};
    return slot.value->flush_events(lock.connection());
}

Result<std::optional<PendingChange>> evaluate_project_file_change(DatabaseHandle& db, std::string_view project_id,
                                                                  std::string_view relative_path) {
    auto lock = db.lock();
    auto project = find_project(lock.connection(), project_id);
    if (!project) return fail(std::move(project.error()));
    // Must come before the path is dereferenced below, since a project may have no local folder.
    if (!project->local_path) {
        return fail(AppError::validation("Cannot evaluate change for project without local directory"));
    }
    return process_context_file_change(lock.connection(), project_id, std::filesystem::path(*project->local_path),
                                       relative_path);
}

Result<std::vector<PendingChange>> query_pending_changes(DatabaseHandle& db, std::optional<std::string_view> project_id,
                                                         std::optional<std::uint32_t> limit) {
    auto lock = db.lock();
    // `limit` is ignored on this branch.
    if (project_id) return PendingQueueRepository::list_for_project(lock.connection(), *project_id);
    return PendingQueueRepository::list_recent(lock.connection(), limit);
}

Result<bool> delete_pending_change(DatabaseHandle& db, std::string_view pending_change_id) {
    auto lock = db.lock();
    return PendingQueueRepository::delete_by_id(lock.connection(), pending_change_id);
}

}  // namespace quillset
