#pragma once

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/common/channel.hpp"
#include "core/common/waitable_clock.hpp"
#include "core/domain/error.hpp"
#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"
#include "core/domain/sync_state.hpp"

namespace quillset {

// A message to the scheduler loop.
struct SchedulerCommand {
    // A pass over all projects, as when the timer runs out.
    struct RunDueSyncs {};
    // Syncs the project, or every project, without a due test.
    struct SyncNow {
        std::optional<std::string> project_id;
    };
    // Only recomputes the sleep: sent after a pause, a resume or a policy change.
    struct Reschedule {};
    struct SetNetworkState {
        NetworkState state = NetworkState::Online;
    };
    // Ends the loop quietly once the acknowledgement is sent.
    struct Stop {
        std::promise<void> acknowledge;
    };
    struct Shutdown {};

    std::variant<RunDueSyncs, SyncNow, Reschedule, SetNetworkState, Stop, Shutdown> value;
};

using SchedulerSender = Sender<SchedulerCommand>;
using SchedulerReceiver = Receiver<SchedulerCommand>;

// The loop's unbounded command channel. Sends fail only once the loop has
// ended, and senders ignore that.
std::pair<SchedulerSender, SchedulerReceiver> make_scheduler_channel();

// The scheduler's state behind its own lock, shared by the container, the
// loop and the status service. The lock is never held across a sync or a wait.
class SchedulerStateHandle {
public:
    template <typename F>
    decltype(auto) with(F&& use) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(use)(state_);
    }

private:
    std::mutex mutex_;
    SchedulerState state_;
};

// What the loop needs of the rest of the application; the container supplies
// the production binding, tests their own functions.
struct SchedulerContext {
    std::shared_ptr<SchedulerStateHandle> state;
    // UTC time for the rules and the clock the sleeps follow.
    const WaitableClock* clock = &SystemWaitableClock::instance();
    // Every project in creation order.
    std::function<Result<std::vector<Project>>()> list_projects;
    // Whether the project has a queued change of any status.
    std::function<Result<bool>(std::string_view project_id)> has_pending_changes;
    // One sync of the project; its outcome's status, or the failure.
    std::function<Result<SyncActivityStatus>(std::string_view project_id)> sync_project;
};

// How long to sleep before the next pass: the rules' delay over all projects
// (a listing failure counts as no projects). The projects are listed before
// the state's lock is taken, so the database and scheduler locks never nest.
std::chrono::seconds next_scheduler_sleep(const SchedulerContext& context);

// Waits until `duration` has passed on `clock` or a command arrives: answers
// ChannelTimedOut, the command, or ChannelClosed when every sender is gone.
// When both are ready the answer is chosen at random, so neither starves.
TimedReceive<SchedulerCommand> wait_for_scheduler_event(std::chrono::nanoseconds duration,
                                                        SchedulerReceiver& receiver, const WaitableClock& clock);

// One scheduled pass: syncs the due projects one after another, each due
// test against the time the pass began, and records every outcome in the
// retry state. Never fails.
void run_due_syncs(const SchedulerContext& context);

// Runs on the calling thread until the channel closes or Stop or Shutdown
// arrives: sleeps, passes, commands, and a fresh sleep after each of them.
void run_scheduler_loop(const SchedulerContext& context, SchedulerReceiver receiver);

}  // namespace quillset
