/*
 * Declares command handlers that share one signature: each takes the CommandCall by const
 * reference and returns its bridge::Answer by value, so the answer is complete when the function
 * returns. Handlers that answer through a PendingReply are declared in remote_preview_commands.hpp
 * instead. The argument names and which of them may be omitted are not visible here; they stand in
 * the descriptors of each definition.
 */
#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Projects, their policies, pauses and status, the network state, the sync
// history and the remembered reconciliation decisions.
bridge::Answer register_project(const CommandCall& call);
bridge::Answer bind_local_folder(const CommandCall& call);
bridge::Answer list_projects(const CommandCall& call);
bridge::Answer get_project(const CommandCall& call);
bridge::Answer remove_project(const CommandCall& call);
bridge::Answer relink_project(const CommandCall& call);
bridge::Answer scan_projects(const CommandCall& call);
bridge::Answer set_project_sync_policy(const CommandCall& call);
bridge::Answer set_project_ingest_policy(const CommandCall& call);
bridge::Answer set_global_ingest_policy(const CommandCall& call);
bridge::Answer pause_project_sync(const CommandCall& call);
bridge::Answer resume_project_sync(const CommandCall& call);
bridge::Answer set_project_sync_enabled(const CommandCall& call);
bridge::Answer get_project_sync_status(const CommandCall& call);
bridge::Answer set_network_state(const CommandCall& call);
bridge::Answer get_network_state(const CommandCall& call);
bridge::Answer get_project_ingest_policy(const CommandCall& call);
bridge::Answer get_canonical_sync_state(const CommandCall& call);
// For this command and clear_sync_activities the project id is optional, unlike for the other
// commands here that act on a project.
bridge::Answer list_sync_activities(const CommandCall& call);
bridge::Answer clear_sync_activities(const CommandCall& call);
bridge::Answer list_reconciliation_decisions(const CommandCall& call);
bridge::Answer revoke_reconciliation_decision(const CommandCall& call);
bridge::Answer clear_reconciliation_decisions(const CommandCall& call);

}  // namespace quillset::commands
