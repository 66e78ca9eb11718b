#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "core/common/channel.hpp"
#include "core/common/guarded.hpp"
#include "core/common/waitable_clock.hpp"
#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/scheduler/scheduler_command.hpp"
#include "core/storage/db.hpp"

namespace quillset {

// What the loop needs of the rest of the application; the container supplies
// the production binding, tests their own functions.
struct SchedulerContext {
    // The container's scheduler state; its lock is never held across a sync or a wait.
    std::shared_ptr<Guarded<SchedulerState>> state;
    // UTC time for the rules and the clock the sleeps follow.
    const WaitableClock* clock = &SystemWaitableClock::instance();
    // Every project in creation order.
    std::function<Result<std::vector<Project>>()> list_projects;
    // Whether the project has a queued change of any status.
    std::function<Result<bool>(std::string_view project_id)> has_pending_changes;
    // One sync of the project; its outcome's status, or the failure.
    std::function<Result<SyncActivityStatus>(std::string_view project_id)> sync_project;
};

// The production binding: the container's state, project listing and
// `sync_project`, and the pending-change queue of its database. The context
// keeps a copy of the container, which shares all of these.
SchedulerContext scheduler_context(const CoreServiceContainer& container);

// Whether the project has a queued change of any status.
Result<bool> project_has_pending_changes(DatabaseHandle& db, std::string_view project_id);

// How long to sleep before the next pass: the rules' delay over all projects
// (a listing failure counts as no projects); none when no project can become
// due before a command wakes the loop. The projects and their queues are read
// before the state's lock is taken, so the database and scheduler locks never
// nest.
std::optional<std::chrono::seconds> next_scheduler_sleep(const SchedulerContext& context);

// Waits until `duration` has passed on `clock` (without one, for as long as it
// takes) or a command arrives: answers ChannelTimedOut, the command, or
// ChannelClosed when every sender is gone. When both are ready the answer is
// chosen at random, so neither starves.
TimedReceive<SchedulerCommand> wait_for_scheduler_event(std::optional<std::chrono::nanoseconds> duration,
                                                        SchedulerReceiver& receiver, const WaitableClock& clock);

// One scheduled pass: syncs the due projects one after another, each due
// test against the time the pass began, and records every outcome in the
// retry state. Never fails.
void run_due_syncs(const SchedulerContext& context);

// Runs on the calling thread until the channel closes or Stop or Shutdown
// arrives: sleeps, passes, commands, and a fresh sleep after each of them.
void run_scheduler_loop(const SchedulerContext& context, SchedulerReceiver receiver);

}  // namespace quillset
