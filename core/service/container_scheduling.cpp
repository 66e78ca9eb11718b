/*
 * Connects the container to the scheduler loop through two shared pieces, each behind its own
 * mutex: the scheduler's in-memory state and a slot holding the sender of its channel. Starting
 * the scheduler fills the slot and hands back the loop, which does its work once it is run.
 * Methods that change when projects sync write first and send a command afterwards, so the loop
 * finds the new values when it wakes. With an empty slot the write still counts and the command is
 * dropped.
 */
#include <algorithm>

#include "core/service/core_service_container.hpp"
#include "core/service/pause_service.hpp"
#include "core/service/scheduler/scheduler_service.hpp"

namespace quillset {

SchedulerStart CoreServiceContainer::start_scheduler() const {
    auto [sender, receiver] = make_scheduler_channel();
    // The slot gets a copy because the sender itself is moved into the result on the next line;
    // both feed the same receiver.
    set_scheduler_sender(sender);
    return SchedulerStart{std::move(sender), SchedulerLoop(*this, std::move(receiver))};
}

// Callable only on an rvalue, because the receiver is moved out and the loop cannot be run a
// second time.
void SchedulerLoop::run() && {
    run_scheduler_loop(scheduler_context(container_), std::move(receiver_));
}

std::optional<SchedulerSender> CoreServiceContainer::scheduler_sender() const {
    std::lock_guard lock(scheduler_tx_->mutex);
    return scheduler_tx_->value;
}

void CoreServiceContainer::set_scheduler_sender(SchedulerSender sender) const {
    std::optional<SchedulerSender> replaced;
    {
        std::lock_guard lock(scheduler_tx_->mutex);
        // The swap parks the old sender in a variable declared outside the locked block, so it
        // outlives the lock.
        replaced.swap(scheduler_tx_->value);
        scheduler_tx_->value.emplace(std::move(sender));
    }
    // Released outside the slot's lock: dropping the last sender wakes the loop.
}

void CoreServiceContainer::wake_scheduler() const { tell_scheduler(SchedulerCommand{SchedulerCommand::Reschedule{}}); }

void CoreServiceContainer::tell_scheduler(SchedulerCommand command) const {
    // The copy is taken under the slot's lock and sent through after it is released.
    if (auto sender = scheduler_sender()) (void)sender->send(std::move(command));
}

void CoreServiceContainer::start_over_in_scheduler(std::string_view project_id) const {
    {
        std::lock_guard lock(scheduler_->mutex);
        scheduler_->value.start_over(project_id);
    }
    // Sent after the state lock is released, so a loop that wakes at once does not have to wait
    // for it.
    wake_scheduler();
}

void CoreServiceContainer::storage_changed() const {
    {
        std::lock_guard lock(scheduler_->mutex);
        scheduler_->value.end_retry_waits();
    }
    wake_scheduler();
}

// Only an immediate project is due because of a queued change; an interval
// project waits for its interval whatever is queued.
void CoreServiceContainer::take_up_queued_changes(std::span<const PendingChange> changes) const {
    if (changes.empty()) return;
    auto projects = list_projects();
    if (!projects) return;
    // One match is enough: with three changes of which one belongs to an immediate project, a
    // single command goes out.
    const bool immediate = std::ranges::any_of(changes, [&](const PendingChange& change) {
        return std::ranges::any_of(*projects, [&](const Project& project) {
            return project.id == change.project_id && project.sync_policy.kind == SyncPolicy::Kind::Immediate;
        });
    });
    if (immediate) tell_scheduler(SchedulerCommand{SchedulerCommand::RunDueSyncs{}});
}

Result<Project> CoreServiceContainer::pause_project_sync(std::string_view project_id,
                                                         std::optional<std::uint64_t> duration_seconds) const {
    auto project = pause_project(*db_, project_id, duration_seconds, *clock_);
    if (project) wake_scheduler();
    return project;
}

Result<Project> CoreServiceContainer::resume_project_sync(std::string_view project_id) const {
    auto project = resume_project(*db_, project_id, *clock_);
    if (project) wake_scheduler();
    return project;
}

Result<Project> CoreServiceContainer::set_project_sync_policy(std::string_view project_id, SyncPolicy policy) const {
    auto project = update_project_sync_policy(*db_, project_id, policy, *clock_);
    if (project) wake_scheduler();
    return project;
}

Result<Project> CoreServiceContainer::set_project_sync_enabled(std::string_view project_id, bool enabled) const {
    // Neither branch wakes the scheduler here, as the called method already does; a second wake-up
    // would be a duplicate.
    return enabled ? resume_project_sync(project_id) : pause_project_sync(project_id);
}

Result<void> CoreServiceContainer::pause_all_projects(std::optional<std::uint64_t> duration_seconds) const {
    auto walked = pause_all_projects_for(*db_, duration_seconds, *clock_);
    // Even a walk that stopped part-way may have paused projects before it.
    wake_scheduler();
    return walked;
}

Result<void> CoreServiceContainer::resume_all_projects() const {
    // The qualifier is needed: inside the class the plain name finds this member, which hides the
    // free function and takes no arguments.
    auto walked = quillset::resume_all_projects(*db_, *clock_);
    wake_scheduler();
    return walked;
}

Result<void> CoreServiceContainer::set_network_state(NetworkState state) const {
    // Held across both the store and the send, so commands enter the channel in the order the
    // states were stored. If Offline and then Online are set from two threads, the loop cannot be
    // told Offline last.
    std::lock_guard lock(scheduler_->mutex);
    scheduler_->value.network_state = state;
    // Scheduler state before the sender slot; the send never waits.
    if (auto sender = scheduler_sender()) {
        (void)sender->send(SchedulerCommand{SchedulerCommand::SetNetworkState{state}});
    }
    return {};
}

NetworkState CoreServiceContainer::get_network_state() const {
    std::lock_guard lock(scheduler_->mutex);
    return scheduler_->value.network_state;
}

Result<ProjectSyncStatus> CoreServiceContainer::get_project_sync_status(std::string_view project_id) const {
    return project_sync_status(*db_, *scheduler_, project_id);
}

}  // namespace quillset
