/*
 * Answers the storage commands through a PendingReply instead of a return value. Each handler
 * first reads its arguments; if that fails, it sends the error and returns before the operation
 * starts. Otherwise it runs the operation to its end and sends the result, turned into an answer
 * by respond. Every returning path sends exactly once, a rule to keep when adding a handler.
 */
#include "desktop/commands/storage_async_commands.hpp"

#include "core/service/diagnostics_service.hpp"
#include "core/service/icloud_connection.hpp"
#include "core/service/storage_switch.hpp"
#include "core/service/workspace_discovery.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

// Each operation drops its provider and its locks before it returns, so
// nothing of it is held when the answer goes out.

void connect_icloud_drive(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, optional<std::string>("customContainerRoot"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    // The quillset:: prefix picks the service operation rather than this handler, which has the
    // same name.
    reply.send(bridge::respond(quillset::connect_icloud_drive(call.service, std::get<0>(*args))));
}

void get_icloud_connection_health(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("connectionId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(get_connected_health(call.service, std::get<0>(*args))));
}

void rebuild_project_from_cloud_manifest(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(quillset::rebuild_project_from_cloud_manifest(call.service, std::get<0>(*args))));
}

void switch_storage_provider(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       required<std::string>("targetConnectionId"),
                                       required<MigrationMode>("migrationMode"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    // Both ids are strings, so these names must keep the order of the readers above: swapping two
    // of them would still compile and would pass the connection as the project.
    const auto& [project_id, target_connection_id, mode] = *args;
    reply.send(bridge::respond(quillset::switch_storage_provider(call.service, project_id, target_connection_id, mode)));
}

void discover_remote_workspaces(const CommandCall& call, PendingReply reply) {
    // A call without a connectionId is valid; the operation then receives an empty optional.
    auto args = bridge::read_arguments(call.name, call.args, optional<std::string>("connectionId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(quillset::discover_remote_workspaces(call.service, std::get<0>(*args))));
}

}  // namespace quillset::commands
