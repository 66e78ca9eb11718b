#include "desktop/commands/project_cloud_commands.hpp"

#include "core/service/context_service.hpp"
#include "core/service/restore/restore_service.hpp"
#include "core/service/sync_service.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

namespace {

void answer_sync(const std::string& project_id, const CommandCall& call, PendingReply reply) {
    reply.send(bridge::respond(sync_project(call.service, project_id)));
}

// The cloud's manifest through a connected provider; none when there is none.
Result<std::optional<CloudManifest>> read_remote_manifest(StorageProvider& provider, const Project& project) {
    if (auto connected = provider.connect(); !connected) return fail(std::move(connected.error()));
    return provider.read_manifest(project_key(project));
}

// The manifest a preview plans against. No connection, or one no longer
// stored, plans against the folder alone; a failure to reach the cloud copy is
// answered, since a plan without it would list every synced file as a local
// deletion that no sync would make.
Result<std::optional<CloudManifest>> preview_manifest(const CoreServiceContainer& service, const Project& project) {
    if (!project.storage_connection_id) return std::nullopt;
    auto provider = service.create_provider(*project.storage_connection_id);
    if (!provider) return std::nullopt;
    return read_remote_manifest(**provider, project);
}

Result<SyncPlan> preview_plan(const CoreServiceContainer& service, const std::string& project_id) {
    auto project = service.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    auto manifest = preview_manifest(service, *project);
    if (!manifest) return fail(std::move(manifest.error()));
    return service.generate_sync_plan_for_project(project_id, *manifest, std::nullopt, SyncPlannerOptions{});
}

}  // namespace

void read_project_context_file(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       required<std::string>("relativePath"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id, relative_path] = *args;
    reply.send(bridge::respond(ContextService::read_project_context_file(call.service, project_id, relative_path)));
}

void write_project_context_file(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       required<std::string>("relativePath"), required<std::string>("content"),
                                       optional<std::string>("expectedContentHash"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id, relative_path, content, expected_hash] = *args;
    if (auto written = call.service.write_project_context_file(project_id, relative_path, content, expected_hash);
        !written) {
        return reply.send(bridge::Answer::error(into_ipc_error(std::move(written.error()))));
    }
    reply.send(bridge::respond(ContextService::read_project_context_file(call.service, project_id, relative_path)));
}

void preview_project_sync(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(preview_plan(call.service, std::get<0>(*args))));
}

void sync_project_to_remote(const CommandCall& call, PendingReply reply) {
    // The message is read for its type only: providers write their own.
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       optional<std::string>("customCommitMsg"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    answer_sync(std::get<0>(*args), call, std::move(reply));
}

void sync_project_from_remote(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    answer_sync(std::get<0>(*args), call, std::move(reply));
}

void discover_remote_context(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id] = *args;
    // A project that cannot be resolved simply has nothing to discover.
    auto resolved = call.service.resolve_project_provider(project_id);
    if (!resolved) return reply.send(bridge::write_result(std::optional<CloudManifest>()));
    reply.send(bridge::respond(read_remote_manifest(*resolved->provider, resolved->project)));
}

void execute_project_restore(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       optional<RestoreOptions>("options"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id, options] = *args;
    reply.send(bridge::respond(quillset::execute_project_restore(call.service, project_id, options)));
}

void preview_project_restore(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(quillset::preview_project_restore(call.service, std::get<0>(*args))));
}

}  // namespace quillset::commands
