/*
 * Turns the conflict dialog's two named requests into service calls and sends back their outcome.
 * Each handler reads its arguments first; if that fails, the error is the reply and the service is
 * never called. Otherwise the values are unpacked in the order they were requested and the service
 * result becomes the reply.
 */
#include "desktop/commands/conflict_commands.hpp"

#include <string>

#include "core/service/conflict_review.hpp"

namespace quillset::commands {

using bridge::required;

void get_conflict_diff(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       required<std::string>("relativePath"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id, relative_path] = *args;
    // The quillset:: qualifier picks the service function, since this handler has the same name.
    reply.send(bridge::respond(quillset::get_conflict_diff(call.service, project_id, relative_path)));
}

void resolve_project_conflict(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       required<std::string>("relativePath"),
                                       required<ConflictResolutionChoice>("choice"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id, relative_path, choice] = *args;
    reply.send(bridge::respond(quillset::resolve_project_conflict(call.service, project_id, relative_path, choice)));
}

}  // namespace quillset::commands
