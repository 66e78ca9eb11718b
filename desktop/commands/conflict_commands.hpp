#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// The conflict dialog: one file's two sides compared line by line, and the
// user's choice carried out.
void get_conflict_diff(const CommandCall& call, PendingReply reply);
void resolve_project_conflict(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
