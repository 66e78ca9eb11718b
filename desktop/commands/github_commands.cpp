#include "desktop/commands/github_commands.hpp"

#include "core/service/cloud_signin.hpp"
#include "core/service/provider_service.hpp"

namespace quillset::commands {

namespace bridge = quillset::bridge;

namespace {

// The commands that take a connection id and nothing else.
template <typename Operation>
void with_connection_id(const CommandCall& call, PendingReply reply, Operation operation) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("connectionId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [connection_id] = *args;
    reply.send(bridge::respond(operation(call.service, connection_id)));
}

}  // namespace

void start_github_device_flow(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::optional<std::string>("clientId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [client_id] = *args;
    reply.send(bridge::respond(quillset::start_github_device_flow(call.service, client_id)));
}

void poll_github_device_flow(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::optional<std::string>("clientId"),
                                       bridge::required<std::string>("deviceCode"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [client_id, device_code] = *args;
    reply.send(bridge::respond(quillset::poll_github_device_flow(call.service, client_id, device_code)));
}

void authenticate_github_pat(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("token"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    auto& [token] = *args;
    reply.send(bridge::respond(quillset::authenticate_github_pat(call.service, token)));
    wipe_secret(token);
}

void list_github_repositories(const CommandCall& call, PendingReply reply) {
    with_connection_id(call, std::move(reply), [](const CoreServiceContainer& service, const std::string& id) {
        return quillset::list_github_repositories(service, id);
    });
}

void create_github_context_repository(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, bridge::required<std::string>("connectionId"),
                                       bridge::optional<std::string>("repoName"), bridge::optional<bool>("private"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [connection_id, repo_name, is_private] = *args;
    reply.send(bridge::respond(
        quillset::create_github_context_repository(call.service, connection_id, repo_name, is_private)));
}

void probe_github_repository(const CommandCall& call, PendingReply reply) {
    with_connection_id(call, std::move(reply), [](const CoreServiceContainer& service, const std::string& id) {
        return quillset::probe_github_repository(service, id);
    });
}

void get_github_connection_health(const CommandCall& call, PendingReply reply) {
    with_connection_id(call, std::move(reply), [](const CoreServiceContainer& service, const std::string& id) {
        return quillset::get_connection_health(service, id);
    });
}

}  // namespace quillset::commands
