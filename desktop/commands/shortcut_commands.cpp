/*
 * Passes the shortcut editor's calls on to the service and keeps no state of its own. Each
 * lambda's parameters line up with the argument readers listed after it. Key combinations are not
 * judged here, and an update does not go through the validating handler first.
 */
#include "desktop/commands/shortcut_commands.hpp"

#include "desktop/commands/command_frame.hpp"

namespace quillset::commands {

using bridge::optional;
using bridge::required;

bridge::Answer list_shortcut_settings(const CommandCall& call) {
    return run(call, [&] { return call.service.list_shortcut_settings(); });
}

// Only the key combination may be left out. Scope and enabled flag are required, so a call that
// just turns a shortcut off still has to send its scope.
bridge::Answer update_shortcut_setting(const CommandCall& call) {
    return run(call,
               [&](const std::string& action_id, const std::optional<std::string>& keys, ShortcutScope scope,
                   bool enabled) { return call.service.update_shortcut_setting(action_id, view(keys), scope, enabled); },
               required<std::string>("actionId"), optional<std::string>("keyCombination"),
               required<ShortcutScope>("scope"), required<bool>("isEnabled"));
}

bridge::Answer clear_shortcut_setting(const CommandCall& call) {
    return run(call, [&](const std::string& action_id) { return call.service.clear_shortcut_setting(action_id); },
               required<std::string>("actionId"));
}

// Unlike in an update, the combination is required here.
bridge::Answer validate_shortcut_binding(const CommandCall& call) {
    return run(call,
               [&](const std::string& action_id, const std::string& keys, ShortcutScope scope) {
                   return call.service.validate_shortcut_binding(action_id, keys, scope);
               },
               required<std::string>("actionId"), required<std::string>("keyCombination"),
               required<ShortcutScope>("scope"));
}

bridge::Answer reset_shortcut_settings_to_defaults(const CommandCall& call) {
    return run(call, [&] { return call.service.reset_shortcut_settings_to_defaults(); });
}

}  // namespace quillset::commands
