/*
 * Offers the shortcut settings to callers, leaving listing, updating, clearing and resetting to
 * the shortcut service. Validation is done here instead: it checks a proposed binding against the
 * record's rules and the stored settings, and returns the normalized key combination without
 * saving anything.
 */
#include "core/service/core_service_container.hpp"
#include "core/service/shortcut_service.hpp"
#include "core/storage/repository/shortcut_setting_repo.hpp"

namespace quillset {

Result<std::vector<ShortcutSettingView>> CoreServiceContainer::list_shortcut_settings() const {
    return ShortcutService::list_settings(*db_, clock());
}

Result<ShortcutSettingView> CoreServiceContainer::update_shortcut_setting(
    std::string_view action_id, std::optional<std::string_view> key_combination, ShortcutScope scope,
    bool is_enabled) const {
    return ShortcutService::update_setting(*db_, action_id, key_combination.value_or(""), scope, is_enabled,
                                           clock());
}

Result<ShortcutSettingView> CoreServiceContainer::clear_shortcut_setting(std::string_view action_id) const {
    // Clearing is an update with fixed values: the binding ends up disabled and in the App scope,
    // whatever scope it had before.
    return ShortcutService::update_setting(*db_, action_id, "", ShortcutScope::App, false, clock());
}

Result<std::string> CoreServiceContainer::validate_shortcut_binding(std::string_view action_id,
                                                                    std::string_view key_combination,
                                                                    ShortcutScope scope) const {
    // The record's own checks: a blank action, a destructive action bound globally, a malformed key.
    if (auto setting = ShortcutSetting::create(action_id, key_combination, scope, clock()); !setting) {
        return fail(std::move(setting.error()));
    }
    // Taken after the record checks, so a malformed binding is refused without touching the
    // database, and held until the method returns.
    auto lock = db_->lock();
    auto stored = ShortcutSettingRepository::list(lock.connection());
    if (!stored) return fail(std::move(stored.error()));
    // The conflict check is given the normalized form, the same one the caller gets back, rather
    // than the text as typed.
    auto normalized = normalize_key_combination(key_combination);
    if (!normalized) return fail(std::move(normalized.error()));
    if (auto free = check_key_combination_conflict(*stored, action_id, *normalized, true); !free) {
        return fail(std::move(free.error()));
    }
    return std::move(*normalized);
}

Result<std::vector<ShortcutSettingView>> CoreServiceContainer::reset_shortcut_settings_to_defaults() const {
    return ShortcutService::reset_to_defaults(*db_, clock());
}

}  // namespace quillset
