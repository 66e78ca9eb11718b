#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/guarded.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/db.hpp"

namespace quillset {

// A project's scheduling as the user sees it. The pause comes from the
// database; the retry state and the last scheduled sync from the scheduler's
// memory, so after a restart they are empty.
struct ProjectSyncStatus {
    std::string project_id;
    // Exactly when the project is not paused; the stored flag is not consulted.
    bool sync_enabled = true;
    bool is_paused = false;
    // Also when it has passed.
    std::optional<Timestamp> paused_until{};
    // Present with `paused_until`: the whole seconds left, 0 once it has passed.
    std::optional<std::int64_t> remaining_pause_seconds{};
    SyncPolicy sync_policy;
    NetworkState network_state = NetworkState::Online;
    std::uint32_t consecutive_failures = 0;
    std::optional<Timestamp> next_retry_at{};
    // Queued changes of every status.
    std::uint64_t pending_changes_count = 0;
    std::optional<Timestamp> last_sync_at{};

    static const json::Record<ProjectSyncStatus>& json_record();

    bool operator==(const ProjectSyncStatus&) const = default;
};

// Each operation holds the database lock from start to end. A project id
// that no project has is "NOT_FOUND" "Project not found with ID '<id>'".
// None of them touches the stored `sync_enabled` flag.

// Pauses every project until resumed, one write each in creation order; the
// first failed write is answered at once and the projects after it stay as
// they were.
Result<void> pause_all_projects(DatabaseHandle& db, const Clock& clock = SystemClock::instance());
// The same, with the end `duration_seconds` from now as `pause_project`
// computes it; without a duration until resumed.
Result<void> pause_all_projects_for(DatabaseHandle& db, std::optional<std::uint64_t> duration_seconds,
                                    const Clock& clock = SystemClock::instance());
// Ends every project's pause, in the same way.
Result<void> resume_all_projects(DatabaseHandle& db, const Clock& clock = SystemClock::instance());

// Without a duration the pause lasts until resumed (the year-9999 instant);
// a pause whose end would lie past that instant ends there.
Result<Project> pause_project(DatabaseHandle& db, std::string_view project_id,
                              std::optional<std::uint64_t> duration_seconds,
                              const Clock& clock = SystemClock::instance());
// Also writes a project that was not paused.
Result<Project> resume_project(DatabaseHandle& db, std::string_view project_id,
                               const Clock& clock = SystemClock::instance());
// Stores the policy as given; an interval of 0 simply never falls due.
Result<Project> update_project_sync_policy(DatabaseHandle& db, std::string_view project_id, SyncPolicy policy,
                                           const Clock& clock = SystemClock::instance());

// Takes the scheduler's lock inside the database lock, the one place they nest.
Result<ProjectSyncStatus> project_sync_status(DatabaseHandle& db, Guarded<SchedulerState>& scheduler,
                                              std::string_view project_id,
                                              const Clock& clock = SystemClock::instance());

}  // namespace quillset
