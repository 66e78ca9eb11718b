#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// Context files, their insight and copies, the watcher and the pending changes.
bridge::Answer detect_context_presets(const CommandCall& call);
bridge::Answer scan_path_context(const CommandCall& call);
bridge::Answer scan_project_context(const CommandCall& call);
bridge::Answer validate_context_path(const CommandCall& call);
bridge::Answer read_context_file(const CommandCall& call);
bridge::Answer reveal_in_file_manager(const CommandCall& call);
bridge::Answer untrack_context_path(const CommandCall& call);
bridge::Answer delete_project_context_file(const CommandCall& call);
bridge::Answer get_agent_context_destinations(const CommandCall& call);
bridge::Answer copy_context_resource(const CommandCall& call);
bridge::Answer copy_context_folder(const CommandCall& call);
bridge::Answer get_context_insight(const CommandCall& call);
bridge::Answer get_project_context_insight(const CommandCall& call);
bridge::Answer get_watcher_health(const CommandCall& call);
bridge::Answer list_pending_changes(const CommandCall& call);
bridge::Answer clear_pending_change(const CommandCall& call);
bridge::Answer flush_watcher_events(const CommandCall& call);
bridge::Answer evaluate_file_change(const CommandCall& call);
bridge::Answer list_all_pending_changes(const CommandCall& call);

}  // namespace quillset::commands
