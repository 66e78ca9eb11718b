#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/context.hpp"
#include "core/common/error.hpp"

namespace quillset {

// One built-in shortcut action.
struct ShortcutDefinition {
    std::string action_id;
    std::string name;
    std::string description;
    std::vector<ShortcutScope> supported_scopes;
    // Already in canonical form; absent when the action has no default keys.
    std::optional<std::string> default_key;
    ShortcutScope default_scope = ShortcutScope::App;

    bool operator==(const ShortcutDefinition&) const = default;
};

// The seven built-in actions in catalogue order; a fresh list on every call.
std::vector<ShortcutDefinition> default_shortcut_definitions();

// The canonical text: modifiers in the order CommandOrControl, Alt, Shift, Super,
// then one primary key, joined by "+".
Result<std::string> normalize_key_combination(std::string_view key_combination);

// Project deletion and anything that deletes a project's files.
bool is_destructive_shortcut_action(std::string_view action_id);

// Refuses a key combination that another enabled binding already uses, in any scope.
Result<void> check_key_combination_conflict(std::span<const ShortcutSetting> settings, std::string_view action_id,
                                            std::string_view key_combination, bool is_enabled);

}  // namespace quillset
