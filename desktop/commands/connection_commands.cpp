#include "desktop/commands/connection_commands.hpp"

#include "core/provider/provider_records.hpp"
#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

bridge::Answer get_icloud_platform_status(const CommandCall& call) {
    // The folder is read only so that a malformed one is still refused.
    return run(call, [](const std::optional<std::string>&) { return icloud_platform_status(); },
               optional<std::string>("containerPath"));
}

bridge::Answer disconnect_storage_connection(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.disconnect_storage_connection(id); },
               required<std::string>("connectionId"));
}

bridge::Answer get_provider_capabilities(const CommandCall& call) {
    return run(call, [](ProviderType type) { return provider_capabilities(type); },
               required<ProviderType>("providerType"));
}

bridge::Answer get_active_storage_connection(const CommandCall& call) {
    return run(call, [&] { return call.service.get_active_storage_connection(); });
}

bridge::Answer list_storage_connections(const CommandCall& call) {
    return run(call, [&] { return call.service.list_storage_connections(); });
}

bridge::Answer select_github_repository(const CommandCall& call) {
    return run(call,
               [&](const std::string& id, const std::string& repository) {
                   return call.service.select_github_repository(id, repository);
               },
               required<std::string>("connectionId"), required<std::string>("repoFullName"));
}

bridge::Answer disconnect_github(const CommandCall& call) {
    return run(call, [&](const std::string& id) { return call.service.disconnect_github(id); },
               required<std::string>("connectionId"));
}

}  // namespace quillset::commands
