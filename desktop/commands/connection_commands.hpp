#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Storage connections, provider capabilities and the iCloud platform status.
bridge::Answer get_icloud_platform_status(const CommandCall& call);
bridge::Answer disconnect_storage_connection(const CommandCall& call);
bridge::Answer get_provider_capabilities(const CommandCall& call);
bridge::Answer get_active_storage_connection(const CommandCall& call);
bridge::Answer list_storage_connections(const CommandCall& call);
bridge::Answer select_github_repository(const CommandCall& call);
bridge::Answer disconnect_github(const CommandCall& call);

}  // namespace quillset::commands
