/*
 * Settles held remote changes through three handlers that follow one path: read the arguments,
 * answer with an error if that fails, otherwise run a core operation inside
 * run_guarded_sync_operation and send its result. The guard wrapper supplies the project and
 * storage provider to the lambda. Each handler sends its reply exactly once, on either path.
 */
#include "desktop/commands/remote_preview_commands.hpp"

#include <optional>
#include <string>
#include <vector>

#include "core/service/guarded_sync.hpp"
#include "core/service/reconciliation.hpp"
#include "core/service/remote_ingest.hpp"
#include "core/service/remote_preview.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

void apply_remote_preview_to_disk(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       optional<std::vector<std::string>>("relativePaths"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    // These names refer into args and the lambda captures them by reference, so args must outlive
    // the guarded operation.
    const auto& [project_id, relative_paths] = *args;
    reply.send(bridge::respond(run_guarded_sync_operation(
        call.service, project_id, [&](const Project& project, StorageProvider& provider) {
            // An absent selection and an empty list stay different here: the first applies
            // everything, the second is refused.
            return apply_remote_preview(call.service, project, provider, relative_paths);
        })));
}

void ingest_remote_preview_only(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    reply.send(bridge::respond(run_guarded_sync_operation(
        call.service, std::get<0>(*args), [&](const Project& project, StorageProvider& provider) {
            // The qualifier picks the core function, which shares its name with this handler.
            return quillset::ingest_remote_preview_only(call.service, project, provider);
        })));
}

void resolve_reconciliation_items(const CommandCall& call, PendingReply reply) {
    auto args = bridge::read_arguments(call.name, call.args, required<std::string>("projectId"),
                                       required<std::vector<ReconciliationResolutionItem>>("resolutions"));
    if (!args) return reply.send(bridge::Answer::error(args.error()));
    const auto& [project_id, resolutions] = *args;
    reply.send(bridge::respond(run_guarded_sync_operation(
        call.service, project_id, [&](const Project& project, StorageProvider& provider) {
            return apply_reconciliation_resolutions(call.service, project, provider, resolutions);
        })));
}

}  // namespace quillset::commands
