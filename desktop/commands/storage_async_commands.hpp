#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// A folder on this disk as the active cloud store, and the health of a
// stored connection once its provider tried to connect.
void connect_icloud_drive(const CommandCall& call, PendingReply reply);
void get_icloud_connection_health(const CommandCall& call, PendingReply reply);

// A project's local index rebuilt from the manifest its cloud copy holds.
void rebuild_project_from_cloud_manifest(const CommandCall& call, PendingReply reply);

// A project moved to another storage connection, its context files along or not.
void switch_storage_provider(const CommandCall& call, PendingReply reply);

// What a storage connection holds, recorded as projects and context resources.
void discover_remote_workspaces(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
