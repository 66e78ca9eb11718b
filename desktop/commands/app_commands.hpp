#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// The program's own commands: information, the window, leaving and the pickers.
bridge::Answer get_app_info(const CommandCall& call);
bridge::Answer get_app_config(const CommandCall& call);
bridge::Answer show_main_window(const CommandCall& call);
bridge::Answer hide_main_window(const CommandCall& call);

void relaunch_app(const CommandCall& call, PendingReply reply);
void quit_app(const CommandCall& call, PendingReply reply);
void flush_on_exit(const CommandCall& call, PendingReply reply);
void pick_project_directory(const CommandCall& call, PendingReply reply);
void pick_project_file(const CommandCall& call, PendingReply reply);

// Moves the watcher's collected notifications into the pending-change queue;
// the number of changes queued.
Result<std::size_t> flush_pending_changes(const CoreServiceContainer& service);

}  // namespace quillset::commands
