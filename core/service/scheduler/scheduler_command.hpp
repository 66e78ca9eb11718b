#pragma once

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/common/channel.hpp"
#include "core/domain/scheduler.hpp"

namespace quillset {

// A message to the scheduler loop.
struct SchedulerCommand {
    // A pass over all projects, as when the timer runs out: sent when a
    // change is queued for an immediate project.
    struct RunDueSyncs {};
    // Syncs the project, or every project, without a due test.
    struct SyncNow {
        std::optional<std::string> project_id;
    };
    // Only recomputes the sleep: sent after every change of which project is
    // due or when (projects, pauses, policies, storage connections).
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
inline std::pair<SchedulerSender, SchedulerReceiver> make_scheduler_channel() {
    return make_channel<SchedulerCommand>();
}

}  // namespace quillset
