#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// One context file of a project: read from the folder or the cloud copy,
// written into the folder and answered as it then reads.
void read_project_context_file(const CommandCall& call, PendingReply reply);
void write_project_context_file(const CommandCall& call, PendingReply reply);

// The cloud side of one project: the plan a sync would carry out, a sync run
// (both names run the same two-way sync), and the cloud's manifest.
void preview_project_sync(const CommandCall& call, PendingReply reply);
void sync_project_to_remote(const CommandCall& call, PendingReply reply);
void sync_project_from_remote(const CommandCall& call, PendingReply reply);
void discover_remote_context(const CommandCall& call, PendingReply reply);

// The project's files brought back from the cloud copy, and what that would do.
void execute_project_restore(const CommandCall& call, PendingReply reply);
void preview_project_restore(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
