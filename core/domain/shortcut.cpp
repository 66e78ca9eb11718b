#include "core/domain/shortcut.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/common/unicode.hpp"
#include "core/domain/record_rules.hpp"

namespace quillset {

namespace {

enum Modifier : std::size_t { kCommandOrControl, kAlt, kShift, kSuper, kModifierCount };

constexpr std::array<std::string_view, kModifierCount> kModifierTokens{"CommandOrControl", "Alt", "Shift", "Super"};

std::optional<Modifier> modifier_for(std::string_view piece) {
    static constexpr std::array<std::pair<std::string_view, Modifier>, 16> kAliases{{
        {"ctrl", kCommandOrControl},
        {"control", kCommandOrControl},
        {"cmd", kCommandOrControl},
        {"command", kCommandOrControl},
        {"cmdorctrl", kCommandOrControl},
        {"cmdorcontrol", kCommandOrControl},
        {"commandorctrl", kCommandOrControl},
        {"commandorcontrol", kCommandOrControl},
        {"alt", kAlt},
        {"opt", kAlt},
        {"option", kAlt},
        {"shift", kShift},
        {"super", kSuper},
        {"meta", kSuper},
        {"win", kSuper},
        {"windows", kSuper},
    }};
    for (const auto& [alias, modifier] : kAliases) {
        if (piece == alias) return modifier;
    }
    return std::nullopt;
}

std::optional<std::string_view> named_key(std::string_view piece) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kNamed{{
        {"up", "ArrowUp"},
        {"arrowup", "ArrowUp"},
        {"down", "ArrowDown"},
        {"arrowdown", "ArrowDown"},
        {"left", "ArrowLeft"},
        {"arrowleft", "ArrowLeft"},
        {"right", "ArrowRight"},
        {"arrowright", "ArrowRight"},
        {"space", "Space"},
        {"spacebar", "Space"},
        {"enter", "Enter"},
        {"return", "Enter"},
        {"esc", "Escape"},
        {"escape", "Escape"},
        {"del", "Delete"},
        {"delete", "Delete"},
        {"tab", "Tab"},
        {"backspace", "Backspace"},
    }};
    for (const auto& [text, canonical] : kNamed) {
        if (piece == text) return canonical;
    }
    return std::nullopt;
}

bool is_function_key(std::string_view piece) {
    if (piece.size() < 2 || piece[0] != 'f') return false;
    for (char c : piece.substr(1)) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Full Unicode upper-casing of the first character; the rest is kept.
std::string upper_first(std::string_view text) {
    std::int32_t end = 0;
    UChar32 first = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), end, static_cast<std::int32_t>(text.size()), first);
    if (first < 0) return std::string(text);
    icu::UnicodeString head(first);
    head.toUpper(icu::Locale::getRoot());
    std::string out;
    head.toUTF8String(out);
    out.append(text.substr(static_cast<std::size_t>(end)));
    return out;
}

// `piece` is already lower-cased.
std::string canonical_primary_key(std::string_view piece) {
    if (auto named = named_key(piece)) return std::string(*named);
    if (is_function_key(piece)) return std::string("F").append(piece.substr(1));
    if (piece.size() == 1) {
        const char c = piece[0];
        return std::string(1, (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return upper_first(piece);
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

ShortcutDefinition definition(std::string_view action_id, std::string_view name, std::string_view description,
                              std::vector<ShortcutScope> scopes, std::optional<std::string_view> default_key,
                              ShortcutScope default_scope) {
    return ShortcutDefinition{
        .action_id = std::string(action_id),
        .name = std::string(name),
        .description = std::string(description),
        .supported_scopes = std::move(scopes),
        .default_key = default_key ? std::optional<std::string>(*default_key) : std::nullopt,
        .default_scope = default_scope,
    };
}

}  // namespace

std::vector<ShortcutDefinition> default_shortcut_definitions() {
    using enum ShortcutScope;
    return {
        definition("sync.now", "Sync Now", "Triggers immediate 3-way sync for active project", {App, Global},
                   "CommandOrControl+Shift+S", Global),
        definition("sync.push", "Sync to Remote", "Forces evaluation of Sync to Remote", {App, Global},
                   "CommandOrControl+Shift+U", Global),
        definition("sync.pull", "Sync from Remote", "Forces evaluation of Sync from Remote", {App, Global},
                   "CommandOrControl+Shift+D", Global),
        definition("app.open_explorer", "Open Context Explorer", "Brings Quillset window to foreground", {Global},
                   "CommandOrControl+Shift+A", Global),
        definition("sync.toggle_pause", "Toggle Sync Pause", "Pauses or resumes scheduled synchronization",
                   {App, Global}, std::nullopt, App),
        definition("file.save", "Save Active Context File", "Saves active file with atomic write", {App},
                   "CommandOrControl+S", App),
        definition("file.copy_full", "Copy Context File", "Copies entire active context file to clipboard", {App},
                   "CommandOrControl+Shift+C", App),
    };
}

std::optional<ShortcutDefinition> find_shortcut_definition(std::string_view action_id) {
    for (ShortcutDefinition& definition : default_shortcut_definitions()) {
        if (definition.action_id == action_id) return std::move(definition);
    }
    return std::nullopt;
}

const json::EnumTexts<ShortcutRegistrationStatus>& json_enum_texts(json::EnumTag<ShortcutRegistrationStatus>) {
    using enum ShortcutRegistrationStatus;
    static const json::EnumTexts<ShortcutRegistrationStatus> texts(
        {{NotRegistered, "not_registered"}, {Registered, "registered"}, {Failed, "failed"}, {Disabled, "disabled"}});
    return texts;
}

std::string_view to_text(ShortcutRegistrationStatus status) { return json::enum_text(status); }

ShortcutRegistrationStatus registration_status_of(const ShortcutSetting& binding) {
    if (!binding.is_enabled) return ShortcutRegistrationStatus::Disabled;
    return binding.scope == ShortcutScope::Global ? ShortcutRegistrationStatus::Registered
                                                  : ShortcutRegistrationStatus::NotRegistered;
}

ShortcutSettingView shortcut_setting_view(const ShortcutDefinition& definition, const ShortcutSetting& binding) {
    return ShortcutSettingView{
        .id = binding.id,
        .action_id = definition.action_id,
        .name = definition.name,
        .description = definition.description,
        .key_combination = binding.key_combination.empty() ? std::nullopt
                                                           : std::optional<std::string>(binding.key_combination),
        .default_key = definition.default_key,
        .scope = binding.scope,
        .supported_scopes = definition.supported_scopes,
        .is_enabled = binding.is_enabled,
        .is_destructive = is_destructive_shortcut_action(definition.action_id),
        .registration_status = registration_status_of(binding),
        .registration_error = std::nullopt,
        .updated_at = binding.updated_at,
    };
}

Result<std::string> normalize_key_combination(std::string_view key_combination) {
    const std::string_view text = unicode::trim(key_combination);
    if (text.empty()) return fail(AppError::validation("Key combination cannot be empty"));

    std::vector<std::string> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '+' || text[i] == '-') {
            const auto piece = unicode::trim(text.substr(start, i - start));
            if (!piece.empty()) pieces.emplace_back(piece);
            start = i + 1;
        }
    }
    if (pieces.empty()) return fail(AppError::validation("Invalid key combination format"));

    std::array<bool, kModifierCount> modifiers{};
    std::optional<std::string> primary;
    for (const auto& piece : pieces) {
        const std::string lowered = unicode::to_lower(piece);
        if (auto modifier = modifier_for(lowered)) {
            modifiers[*modifier] = true;
            continue;
        }
        if (primary) {
            return fail(AppError::validation(
                fmt::format("Multiple primary keys found in shortcut: '{}' and '{}'", *primary, lowered)));
        }
        primary = canonical_primary_key(lowered);
    }
    if (!primary) return fail(AppError::validation("Key combination must include at least one non-modifier key"));

    std::string canonical;
    for (std::size_t m = 0; m < kModifierCount; ++m) {
        if (modifiers[m]) {
            canonical += kModifierTokens[m];
            canonical += '+';
        }
    }
    return canonical + *primary;
}

bool is_destructive_shortcut_action(std::string_view action_id) {
    const std::string action = record_rules::folded(action_id);
    return action == "project.delete" || action.find("delete_from_project") != std::string::npos;
}

Result<void> check_key_combination_conflict(std::span<const ShortcutSetting> settings, std::string_view action_id,
                                            std::string_view key_combination, bool is_enabled) {
    if (!is_enabled || record_rules::is_blank(key_combination)) return {};
    auto tested = normalize_key_combination(key_combination);
    if (!tested) return fail(tested.error());
    for (const auto& setting : settings) {
        if (setting.action_id == action_id || !setting.is_enabled || record_rules::is_blank(setting.key_combination)) {
            continue;
        }
        auto other = normalize_key_combination(setting.key_combination);
        if (!other) continue;
        if (equal_ignoring_ascii_case(*tested, *other)) {
            return fail(AppError::conflict(fmt::format("Key combination '{}' is already assigned to action '{}'",
                                                       *tested, setting.action_id)));
        }
    }
    return {};
}

const json::Record<ShortcutActionResult>& ShortcutActionResult::json_record() {
    using T = ShortcutActionResult;
    static const auto record = json::Record<T>("ShortcutActionResult")
                                   .required("actionId", &T::action_id)
                                   .required("success", &T::success)
                                   .required("message", &T::message)
                                   .required("data", &T::data);
    return record;
}

const json::Record<ShortcutSettingView>& ShortcutSettingView::json_record() {
    using T = ShortcutSettingView;
    static const auto record = json::Record<T>("ShortcutSettingView")
                                   .required("id", &T::id)
                                   .required("actionId", &T::action_id)
                                   .required("name", &T::name)
                                   .required("description", &T::description)
                                   .optional("keyCombination", &T::key_combination)
                                   .optional("defaultKey", &T::default_key)
                                   .required("scope", &T::scope)
                                   .required("supportedScopes", &T::supported_scopes)
                                   .required("isEnabled", &T::is_enabled)
                                   .required("isDestructive", &T::is_destructive)
                                   .required("registrationStatus", &T::registration_status)
                                   .optional("registrationError", &T::registration_error)
                                   .required("updatedAt", &T::updated_at);
    return record;
}

}  // namespace quillset
