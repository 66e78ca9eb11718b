#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// The tray's snapshot, and the actions the tray and the keyboard shortcuts offer.
bridge::Answer get_tray_menu_state(const CommandCall& call);
void execute_tray_action(const CommandCall& call, PendingReply reply);
void execute_shortcut_action(const CommandCall& call, PendingReply reply);

}  // namespace quillset::commands
