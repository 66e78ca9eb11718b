/*
 * Reads an optional projectId from the call, passes it to sync_now as a view, and answers once,
 * with either the argument error or what sync_now returned.
 */
#include "desktop/commands/sync_now_commands.hpp"

#include <optional>
#include <string>

#include "core/service/sync_now.hpp"
#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

void trigger_immediate_sync(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::optional<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id] = *args;
    reply.send(bridge::respond(sync_now(call.service, view(project_id))));
}

}  // namespace quillset::commands
