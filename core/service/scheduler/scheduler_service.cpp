#include "core/service/scheduler/scheduler_service.hpp"

#include <set>
#include <span>
#include <string>

#include "core/logging/log.hpp"
#include "core/service/sync_service.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {
namespace {

constexpr std::string_view kSchedulerLogTarget = "quillset_core::scheduler";

template <typename... Fs>
struct Overloaded : Fs... {
    using Fs::operator()...;
};

void log_shutdown() { log_info(kSchedulerLogTarget, "Scheduler received shutdown signal, terminating loop."); }

template <typename F>
decltype(auto) with_state(const SchedulerContext& context, F&& use) {
    std::lock_guard lock(context.state->mutex);
    return std::forward<F>(use)(context.state->value);
}

enum class SyncOrigin : std::uint8_t { Pass, Command };

// Feeds one sync's outcome into the retry state. A sync that is already
// running elsewhere says nothing about the project's health.
void record_outcome(const SchedulerContext& context, std::string_view project_id,
                    const Result<SyncActivityStatus>& outcome, Timestamp at, SyncOrigin origin) {
    if (!outcome) {
        with_state(context, [&](SchedulerState& state) { state.record_failure(project_id, at); });
        return;
    }
    if (*outcome == SyncActivityStatus::AlreadySyncing) {
        if (origin == SyncOrigin::Pass) {
            log_debug(kSchedulerLogTarget, "Project '{}' is already syncing, skipping scheduler state update", project_id);
        } else {
            log_debug(kSchedulerLogTarget, "Triggered project '{}' already syncing, skipping scheduler update", project_id);
        }
        return;
    }
    // A run halted by conflicts still reached the store: it counts as a success.
    with_state(context, [&](SchedulerState& state) { state.record_success(project_id, at); });
}

std::vector<Project> projects_or_none(const SchedulerContext& context) {
    auto projects = context.list_projects();
    if (!projects) return {};
    return std::move(*projects);
}

// Syncs by request, paused, disabled and manual projects included; every
// outcome is recorded with the time the command was taken.
void sync_now(const SchedulerContext& context, const std::optional<std::string>& project_id) {
    const Timestamp command_time = context.clock->now();
    if (project_id) {
        record_outcome(context, *project_id, context.sync_project(*project_id), command_time, SyncOrigin::Command);
        return;
    }
    auto projects = context.list_projects();
    if (!projects) return;
    for (const Project& project : *projects) {
        record_outcome(context, project.id, context.sync_project(project.id), command_time, SyncOrigin::Command);
    }
}

// Acts on one command; false when the loop is to end.
bool handle_command(const SchedulerContext& context, SchedulerCommand& command) {
    return std::visit(
        Overloaded{
            [&](SchedulerCommand::RunDueSyncs&) {
                run_due_syncs(context);
                return true;
            },
            [&](SchedulerCommand::SyncNow& request) {
                sync_now(context, request.project_id);
                return true;
            },
            [](SchedulerCommand::Reschedule&) { return true; },
            [&](SchedulerCommand::SetNetworkState& change) {
                with_state(context, [&](SchedulerState& state) { state.network_state = change.state; });
                return true;
            },
            [](SchedulerCommand::Stop& stop) {
                stop.acknowledge.set_value();
                return false;
            },
            [](SchedulerCommand::Shutdown&) {
                log_shutdown();
                return false;
            },
        },
        command.value);
}

}  // namespace

SchedulerContext scheduler_context(const CoreServiceContainer& container) {
    auto shared = std::make_shared<CoreServiceContainer>(container);
    return SchedulerContext{
        // Shares ownership of the container copy, which keeps the state alive.
        .state = std::shared_ptr<Guarded<SchedulerState>>(shared, &shared->scheduler()),
        .clock = &SystemWaitableClock::instance(),
        .list_projects = [shared] { return shared->list_projects(); },
        .has_pending_changes = [shared](std::string_view project_id) {
            return project_has_pending_changes(shared->db(), project_id);
        },
        .sync_project = [shared](std::string_view project_id) -> Result<SyncActivityStatus> {
            auto result = sync_project(*shared, project_id);
            if (!result) return fail(std::move(result.error()));
            return result->status;
        },
    };
}

Result<bool> project_has_pending_changes(DatabaseHandle& db, std::string_view project_id) {
    auto lock = db.lock();
    auto rows = PendingQueueRepository::list_for_project(lock.connection(), project_id);
    if (!rows) return fail(std::move(rows.error()));
    return !rows->empty();
}

std::optional<std::chrono::seconds> next_scheduler_sleep(const SchedulerContext& context) {
    const std::vector<Project> projects = projects_or_none(context);
    std::set<std::string, std::less<>> waiting;
    for (const Project& project : projects) {
        if (project.sync_policy.kind != SyncPolicy::Kind::Immediate) continue;
        if (const auto pending = context.has_pending_changes(project.id); pending && *pending) waiting.insert(project.id);
    }
    const auto seconds = with_state(context, [&](SchedulerState& state) {
        return state.next_delay(std::span<const Project>(projects), context.clock->now(),
                                [&](const Project& project) { return waiting.contains(project.id); });
    });
    if (!seconds) return std::nullopt;
    return std::chrono::seconds(static_cast<std::chrono::seconds::rep>(*seconds));
}

TimedReceive<SchedulerCommand> wait_for_scheduler_event(std::optional<std::chrono::nanoseconds> duration,
                                                        SchedulerReceiver& receiver, const WaitableClock& clock) {
    // No deadline is the end of time, which the clock waits for without waking.
    return receiver.recv_until(duration ? clock.now().plus(*duration) : Timestamp::max_value(), clock);
}

void run_due_syncs(const SchedulerContext& context) {
    const std::vector<Project> projects = projects_or_none(context);
    const Timestamp pass_time = context.clock->now();
    for (const Project& project : projects) {
        const auto pending = context.has_pending_changes(project.id);
        const bool has_pending_changes = pending.has_value() && *pending;
        const bool due = with_state(context, 
            [&](SchedulerState& state) { return state.is_due(project, has_pending_changes, pass_time); });
        if (!due) continue;
        auto outcome = context.sync_project(project.id);
        record_outcome(context, project.id, outcome, context.clock->now(), SyncOrigin::Pass);
    }
}

void run_scheduler_loop(const SchedulerContext& context, SchedulerReceiver receiver) {
    for (;;) {
        auto event = wait_for_scheduler_event(next_scheduler_sleep(context), receiver, *context.clock);
        if (std::holds_alternative<ChannelTimedOut>(event)) {
            run_due_syncs(context);
            continue;
        }
        if (std::holds_alternative<ChannelClosed>(event)) {
            log_shutdown();
            return;
        }
        if (!handle_command(context, std::get<SchedulerCommand>(event))) return;
    }
}

}  // namespace quillset
