#include "desktop/commands/plan_commands.hpp"

#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

bridge::Answer generate_sync_plan_for_project(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::optional<CloudManifest>& manifest,
                   const std::optional<std::string>& version, const std::optional<SyncPlannerOptions>& options) {
                   return call.service.generate_sync_plan_for_project(id, manifest, version, options);
               },
               required<std::string>("projectId"), optional<CloudManifest>("remoteManifest"),
               optional<std::string>("currentRemoteVersion"), optional<SyncPlannerOptions>("options"));
}

bridge::Answer preview_sync_plan(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::optional<CloudManifest>& manifest,
                   const std::optional<std::string>& version) {
                   return call.service.preview_sync_plan(id, manifest, version);
               },
               required<std::string>("projectId"), optional<CloudManifest>("remoteManifest"),
               optional<std::string>("currentRemoteVersion"));
}

}  // namespace quillset::commands
