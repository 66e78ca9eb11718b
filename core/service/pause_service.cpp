#include "core/service/pause_service.hpp"

#include <algorithm>

#include "core/service/project_lookup.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"

namespace quillset {
namespace {

// The longest time span the pause arithmetic accepts: the largest signed
// 64-bit count of milliseconds, in whole seconds. Longer requests become
// 36,500 days.
constexpr std::uint64_t kLongestPauseSecs = 9'223'372'036'854'775;
constexpr std::uint64_t kFallbackPauseSecs = 36'500ULL * 24 * 60 * 60;

Timestamp pause_end(Timestamp now, std::optional<std::uint64_t> duration_seconds) {
    if (!duration_seconds) return Timestamp::max_value();
    std::uint64_t seconds = *duration_seconds;
    if (seconds > kLongestPauseSecs) seconds = kFallbackPauseSecs;
    return std::min(now.plus_seconds(static_cast<std::int64_t>(seconds)), Timestamp::max_value());
}

Result<void> set_pause_of_all(DatabaseHandle& db, std::optional<Timestamp> paused_until, const Clock& clock) {
    auto lock = db.lock();
    auto projects = ProjectRepository::list(lock.connection());
    if (!projects) return fail(std::move(projects.error()));
    for (Project& project : *projects) {
        project.paused_until = paused_until;
        project.updated_at = clock.now();
        if (auto written = ProjectRepository::update(lock.connection(), project); !written) {
            return fail(std::move(written.error()));
        }
    }
    return {};
}

// Looks the project up, lets `change` edit it at the current time, and writes it back.
template <typename Change>
Result<Project> update_project(DatabaseHandle& db, std::string_view project_id, const Clock& clock, Change&& change) {
    auto lock = db.lock();
    auto project = find_project(lock.connection(), project_id);
    if (!project) return project;
    const Timestamp now = clock.now();
    change(*project, now);
    project->updated_at = now;
    if (auto written = ProjectRepository::update(lock.connection(), *project); !written) {
        return fail(std::move(written.error()));
    }
    return project;
}

}  // namespace

Result<void> pause_all_projects(DatabaseHandle& db, const Clock& clock) {
    return set_pause_of_all(db, Timestamp::max_value(), clock);
}

Result<void> pause_all_projects_for(DatabaseHandle& db, std::optional<std::uint64_t> duration_seconds,
                                    const Clock& clock) {
    return set_pause_of_all(db, pause_end(clock.now(), duration_seconds), clock);
}

Result<void> resume_all_projects(DatabaseHandle& db, const Clock& clock) {
    return set_pause_of_all(db, std::nullopt, clock);
}

Result<Project> pause_project(DatabaseHandle& db, std::string_view project_id,
                              std::optional<std::uint64_t> duration_seconds, const Clock& clock) {
    return update_project(db, project_id, clock, [&](Project& project, Timestamp now) {
        project.paused_until = pause_end(now, duration_seconds);
    });
}

Result<Project> resume_project(DatabaseHandle& db, std::string_view project_id, const Clock& clock) {
    return update_project(db, project_id, clock, [](Project& project, Timestamp) { project.paused_until.reset(); });
}

Result<Project> update_project_sync_policy(DatabaseHandle& db, std::string_view project_id, SyncPolicy policy,
                                           const Clock& clock) {
    return update_project(db, project_id, clock,
                          [&](Project& project, Timestamp) { project.sync_policy = policy; });
}

Result<ProjectSyncStatus> project_sync_status(DatabaseHandle& db, Guarded<SchedulerState>& scheduler,
                                              std::string_view project_id, const Clock& clock) {
    auto lock = db.lock();
    auto project = find_project(lock.connection(), project_id);
    if (!project) return fail(std::move(project.error()));
    auto pending = PendingQueueRepository::list_for_project(lock.connection(), project->id);
    if (!pending) return fail(std::move(pending.error()));

    const Timestamp now = clock.now();
    ProjectSyncStatus status{
        .project_id = project->id,
        .is_paused = is_paused(*project, now),
        .paused_until = project->paused_until,
        .sync_policy = project->sync_policy,
        .pending_changes_count = pending->size(),
    };
    status.sync_enabled = !status.is_paused;
    if (project->paused_until) {
        status.remaining_pause_seconds = std::max<std::int64_t>(whole_seconds_between(now, *project->paused_until), 0);
    }
    std::lock_guard scheduler_lock(scheduler.mutex);
    const SchedulerState& state = scheduler.value;
    status.network_state = state.network_state;
    if (const SyncBackoff* backoff = state.backoff_for(project->id)) {
        status.consecutive_failures = backoff->consecutive_failures;
        status.next_retry_at = backoff->next_retry_at;
    }
    status.last_sync_at = state.last_run_of(project->id);
    return status;
}

const json::Record<ProjectSyncStatus>& ProjectSyncStatus::json_record() {
    using T = ProjectSyncStatus;
    static const auto record = json::Record<T>("ProjectSyncStatus")
                                   .required("projectId", &T::project_id)
                                   .required("syncEnabled", &T::sync_enabled)
                                   .required("isPaused", &T::is_paused)
                                   .optional("pausedUntil", &T::paused_until)
                                   .optional("remainingPauseSeconds", &T::remaining_pause_seconds)
                                   .required("syncPolicy", &T::sync_policy)
                                   .required("networkState", &T::network_state)
                                   .required("consecutiveFailures", &T::consecutive_failures)
                                   .optional("nextRetryAt", &T::next_retry_at)
                                   .required("pendingChangesCount", &T::pending_changes_count)
                                   .optional("lastSyncAt", &T::last_sync_at);
    return record;
}


}  // namespace quillset
