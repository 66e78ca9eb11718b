#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.hpp"
#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/domain/context.hpp"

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

// The catalogue entry whose action id is exactly this one.
std::optional<ShortcutDefinition> find_shortcut_definition(std::string_view action_id);

// "not_registered", "registered", "failed", "disabled".
enum class ShortcutRegistrationStatus : std::uint8_t { NotRegistered, Registered, Failed, Disabled };
std::string_view to_text(ShortcutRegistrationStatus status);
const json::EnumTexts<ShortcutRegistrationStatus>& json_enum_texts(json::EnumTag<ShortcutRegistrationStatus>);

// Derived from the binding alone: disabled, else registered in global scope and
// not registered in app scope. Failed is for the desktop to report, never derived.
ShortcutRegistrationStatus registration_status_of(const ShortcutSetting& binding);

// One catalogue action with its binding, as the user sees it.
struct ShortcutSettingView {
    std::string id;
    std::string action_id;
    std::string name;
    std::string description;
    // Absent when the binding has no keys.
    std::optional<std::string> key_combination;
    std::optional<std::string> default_key;
    ShortcutScope scope = ShortcutScope::App;
    std::vector<ShortcutScope> supported_scopes;
    bool is_enabled = true;
    bool is_destructive = false;
    ShortcutRegistrationStatus registration_status = ShortcutRegistrationStatus::NotRegistered;
    std::optional<std::string> registration_error;
    Timestamp updated_at;

    static const json::Record<ShortcutSettingView>& json_record();

    bool operator==(const ShortcutSettingView&) const = default;
};

// The view of a catalogue action bound by `binding` (stored or a fresh default).
ShortcutSettingView shortcut_setting_view(const ShortcutDefinition& definition, const ShortcutSetting& binding);

struct ShortcutActionResult {
    std::string action_id;
    bool success = false;
    std::string message;
    std::optional<nlohmann::json> data;

    static const json::Record<ShortcutActionResult>& json_record();
    bool operator==(const ShortcutActionResult&) const = default;
};

// The canonical text: modifiers in the order CommandOrControl, Alt, Shift, Super,
// then one primary key, joined by "+".
Result<std::string> normalize_key_combination(std::string_view key_combination);

// Project deletion and anything that deletes a project's files.
bool is_destructive_shortcut_action(std::string_view action_id);

// Refuses a key combination that another enabled binding already uses, in any scope.
Result<void> check_key_combination_conflict(std::span<const ShortcutSetting> settings, std::string_view action_id,
                                            std::string_view key_combination, bool is_enabled);

}  // namespace quillset
