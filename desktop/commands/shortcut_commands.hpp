/*
 * Declares the shortcut editor's handlers, which return their answer directly instead of sending
 * it through a PendingReply as the asynchronous storage commands do.
 */
#pragma once

#include "desktop/dispatch/dispatcher.hpp"

namespace quillset::commands {

// The keyboard-shortcut editor.
bridge::Answer list_shortcut_settings(const CommandCall& call);
bridge::Answer update_shortcut_setting(const CommandCall& call);
bridge::Answer clear_shortcut_setting(const CommandCall& call);
bridge::Answer validate_shortcut_binding(const CommandCall& call);
bridge::Answer reset_shortcut_settings_to_defaults(const CommandCall& call);

}  // namespace quillset::commands
