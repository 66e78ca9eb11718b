#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// "Sync Now" for one project or for all of them in turn: the list of results.
void trigger_immediate_sync(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
