/*
 * Turns desktop commands about projects into calls on the service that the CommandCall carries.
 * The handlers share one shape: run gets the call, a lambda that makes a single service call, and
 * the argument descriptors, whose order must match the lambda's parameters. A required<T> pairs
 * with a T and an optional<T> with a std::optional<T>, so an omitted argument reaches the service
 * as empty and its default is settled there. No state is kept here between calls.
 */
#include "desktop/commands/project_commands.hpp"

#include <algorithm>
#include <cstdint>

#include "core/service/pause_service.hpp"
#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

namespace {

// Shared so that the handlers using it ask for the same key. get_project, remove_project and
// relink_project read "id" instead, and the two sync activity commands build their own optional
// "projectId".
constexpr auto kProjectId = required<std::string>("projectId");

}  // namespace

bridge::Answer register_project(const CommandCall& call) {
    return run(call,
               [&](const std::string& path, const std::optional<std::string>& connection_id,
                   std::optional<SyncPolicy> policy) {
                   // Moving works here because policy is the lambda's own by-value parameter and
                   // is not read again.
                   return call.service.register_project(path, view(connection_id), std::move(policy));
               },
               required<std::string>("localPath"), optional<std::string>("storageConnectionId"),
               optional<SyncPolicy>("syncPolicy"));
}

bridge::Answer bind_local_folder(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& path) { return call.service.bind_local_folder(id, path); },
               kProjectId, required<std::string>("localPath"));
}

bridge::Answer list_projects(const CommandCall& call) {
    return run(call, [&] { return call.service.list_projects(); });
}

bridge::Answer get_project(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.get_project(id); }, required<std::string>("id"));
}

bridge::Answer remove_project(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.remove_project(id); },
               required<std::string>("id"));
}

// Both parameters are strings, so the compiler would not notice if "id" and "newLocalPath" were
// swapped in the descriptor list; keep the two orders in step.
bridge::Answer relink_project(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& path) { return call.service.relink_project(id, path); },
               required<std::string>("id"), required<std::string>("newLocalPath"));
}

bridge::Answer scan_projects(const CommandCall& call) {
    return run(call,
               [&](const std::string& root, std::optional<std::uint64_t> depth) {
                   // An omitted maxDepth travels on as an empty optional, which stays distinct
                   // from an explicit 0.
                   return call.service.scan_projects(root, depth);
               },
               required<std::string>("rootPath"), optional<std::uint64_t>("maxDepth"));
}

bridge::Answer set_project_sync_policy(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, SyncPolicy policy) {
                   return call.service.set_project_sync_policy(id, std::move(policy));
               },
               kProjectId, required<SyncPolicy>("syncPolicy"));
}

bridge::Answer set_project_ingest_policy(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, RemoteIngestPolicy policy) {
                   return call.service.set_project_ingest_policy(id, policy);
               },
               kProjectId, required<RemoteIngestPolicy>("ingestPolicy"));
}

// Unlike set_project_ingest_policy, this takes no project id, so the request carries ingestPolicy
// alone.
bridge::Answer set_global_ingest_policy(const CommandCall& call) {
    return run(call, [&](RemoteIngestPolicy policy) { return call.service.set_global_ingest_policy(policy); },
               required<RemoteIngestPolicy>("ingestPolicy"));
}

bridge::Answer pause_project_sync(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, std::optional<std::uint64_t> seconds) {
                   // With durationSeconds 3600 the service gets 3600; without it the service gets
                   // an empty optional, so how long such a pause lasts is decided there.
                   return call.service.pause_project_sync(id, seconds);
               },
               kProjectId, optional<std::uint64_t>("durationSeconds"));
}

bridge::Answer resume_project_sync(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.resume_project_sync(id); }, kProjectId);
}

bridge::Answer set_project_sync_enabled(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, bool enabled) { return call.service.set_project_sync_enabled(id, enabled); },
               kProjectId, required<bool>("enabled"));
}

bridge::Answer get_project_sync_status(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.get_project_sync_status(id); }, kProjectId);
}

bridge::Answer set_network_state(const CommandCall& call) {
    return run(call, [&](NetworkState state) { return call.service.set_network_state(state); },
               required<NetworkState>("state"));
}

bridge::Answer get_network_state(const CommandCall& call) {
    return run(call, [&] { return call.service.get_network_state(); });
}

bridge::Answer get_project_ingest_policy(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.get_project_ingest_policy(id); }, kProjectId);
}

bridge::Answer get_canonical_sync_state(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.get_canonical_sync_state(id); }, kProjectId);
}

bridge::Answer list_sync_activities(const CommandCall& call) {
    return run(call,
               [&](const std::optional<std::string>& id, std::optional<std::uint32_t> limit) {
                   // Both filters may be absent: the service then gets no project and no limit,
                   // and chooses what to list.
                   return call.service.list_sync_activities(view(id), limit);
               },
               optional<std::string>("projectId"), optional<std::uint32_t>("limit"));
}

bridge::Answer clear_sync_activities(const CommandCall& call) {
    // The return type is spelled out because the two returns differ, a fail(...) value and a
    // std::uint32_t, and a lambda cannot deduce one type from both.
    return run(call,
               [&](const std::optional<std::string>& id) -> Result<std::uint32_t> {
                   auto deleted = call.service.clear_sync_activities(view(id));
                   // A failure leaves before the count is read, since only a successful result
                   // holds one. After that, min compares in 64 bits ahead of the narrowing cast:
                   // 5,000,000,000 deleted entries answer 4,294,967,295, where a bare cast would
                   // wrap to 705,032,704.
                   if (!deleted) return fail(std::move(deleted.error()));
                   // The answer is a 32-bit count; a larger history answers its largest value.
                   return static_cast<std::uint32_t>(std::min<std::uint64_t>(*deleted, UINT32_MAX));
               },
               optional<std::string>("projectId"));
}

bridge::Answer list_reconciliation_decisions(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.list_reconciliation_decisions(id); },
               kProjectId);
}

bridge::Answer revoke_reconciliation_decision(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& path) {
                   // A single decision is addressed by project id and relative path together;
                   // clear_reconciliation_decisions needs the project id alone.
                   return call.service.revoke_reconciliation_decision(id, path);
               },
               kProjectId, required<std::string>("relativePath"));
}

bridge::Answer clear_reconciliation_decisions(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.clear_reconciliation_decisions(id); },
               kProjectId);
}

}  // namespace quillset::commands
