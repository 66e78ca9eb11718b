/*
 * Answers the tray's state and runs the actions chosen from the tray or by shortcut. The two
 * action handlers read their arguments first and reply once, with either the argument error or the
 * outcome of the action. Tray actions go straight to the service container; shortcut actions pass
 * through run_shortcut_action, which does the pause toggle itself before it lets ShortcutService
 * dispatch the action.
 */
#include "desktop/commands/tray_commands.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "core/service/diagnostics_service.hpp"
#include "core/service/pause_service.hpp"
#include "core/service/shortcut_service.hpp"

namespace quillset::commands {

namespace {

constexpr std::uint64_t kTogglePauseSeconds = 3600;

// Pauses a running project for an hour, or resumes a paused one.
Result<void> toggle_pause(const CoreServiceContainer& service, const std::string& project_id) {
    // The current state picks the direction, so a project whose status can't be read is neither
    // paused nor resumed.
    auto status = service.get_project_sync_status(project_id);
    if (!status) return fail(std::move(status.error()));
    auto changed = status->is_paused ? service.resume_project_sync(project_id)
                                     : service.pause_project_sync(project_id, kTogglePauseSeconds);
    if (!changed) return fail(std::move(changed.error()));
    return {};
}

Result<ShortcutActionResult> run_shortcut_action(const CoreServiceContainer& service, const std::string& action_id,
                                                 const std::optional<std::string>& project_id) {
    // The toggle needs a project to act on; without one the action is only dispatched. A failed
    // toggle returns here, so nothing is dispatched for a change that didn't happen.
    if (action_id == "sync.toggle_pause" && project_id) {
        if (auto toggled = toggle_pause(service, *project_id); !toggled) return fail(std::move(toggled.error()));
    }
    return ShortcutService::dispatch_action(action_id);
}

}  // namespace

bridge::Answer get_tray_menu_state(const CommandCall& call) {
    return bridge::respond(call.service.get_tray_menu_state());
}

void execute_tray_action(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("action"),
                                       bridge::optional<std::string>("projectId"),
                                       bridge::optional<std::uint64_t>("durationSecs"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [action, project_id, duration] = *args;
    // A view into the string held by args, which lives until the reply has been sent.
    std::optional<std::string_view> project;
    if (project_id) project = *project_id;
    reply.send(bridge::respond(call.service.execute_tray_action(action, project, duration)));
}

void execute_shortcut_action(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("actionId"),
                                       bridge::optional<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [action_id, project_id] = *args;
    reply.send(bridge::respond(run_shortcut_action(call.service, action_id, project_id)));
}

}  // namespace quillset::commands
