/*
 * Merges the fixed catalogue of shortcut actions with the rows stored for them, and writes changed
 * or default bindings back. Reads come down to one path: find_setting searches the result of
 * list_settings, and update_setting and reset_to_defaults finish by calling one of these two, so
 * their answer is merged from the table after the write. Both writers end their locked block
 * before that final read, because list_settings takes the database lock itself. Only
 * dispatch_action works from the catalogue alone.
 */
#include "core/service/shortcut_service.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "core/domain/record_rules.hpp"
#include "core/storage/repository/shortcut_setting_repo.hpp"

namespace quillset {

namespace {

AppError shortcut_not_found(std::string_view action_id) {
    return AppError(ErrorCode::NotFound, fmt::format("Shortcut not found for action '{}'", action_id));
}

// An action with no default key gets an empty key string, the same form update_setting stores for
// a cleared binding.
Result<ShortcutSetting> default_binding(const ShortcutDefinition& definition, const Clock& clock) {
    return ShortcutSetting::create(definition.action_id, definition.default_key.value_or(""),
                                   definition.default_scope, clock);
}

}  // namespace

Result<std::vector<ShortcutSettingView>> ShortcutService::list_settings(DatabaseHandle& db, const Clock& clock) {
    std::vector<ShortcutSetting> stored;
    {
        // The lock covers only the read; the merge below works on the rows moved out of this
        // block.
        auto lock = db.lock();
        auto listed = ShortcutSettingRepository::list(lock.connection());
        if (!listed) return fail(std::move(listed.error()));
        stored = std::move(*listed);
    }
    std::vector<ShortcutSettingView> views;
    // The catalogue drives the loop and stored rows are only looked up, so a row of an unknown
    // action drops out here.
    for (const ShortcutDefinition& definition : default_shortcut_definitions()) {
        const auto found = std::ranges::find(stored, definition.action_id, &ShortcutSetting::action_id);
        if (found != stored.end()) {
            views.push_back(shortcut_setting_view(definition, *found));
            continue;
        }
        auto binding = default_binding(definition, clock);
        if (!binding) return fail(std::move(binding.error()));
        views.push_back(shortcut_setting_view(definition, *binding));
    }
    return views;
}

Result<ShortcutSettingView> ShortcutService::find_setting(DatabaseHandle& db, std::string_view action_id,
                                                          const Clock& clock) {
    // Builds the whole list to pick one entry, so an action without a row is answered with its
    // default here too.
    auto views = list_settings(db, clock);
    if (!views) return fail(std::move(views.error()));
    const auto found = std::ranges::find(*views, action_id, &ShortcutSettingView::action_id);
    if (found == views->end()) return fail(shortcut_not_found(action_id));
    return std::move(*found);
}

Result<ShortcutSettingView> ShortcutService::update_setting(DatabaseHandle& db, std::string_view action_id,
                                                            std::string_view key_combination, ShortcutScope scope,
                                                            bool is_enabled, const Clock& clock) {
    // Stays empty for blank input, which clears the binding. Keys are normalized before the id
    // check and the lock, so input with both bad keys and an unknown id fails with the key error.
    std::string keys;
    if (!record_rules::is_blank(key_combination)) {
        auto normalized = normalize_key_combination(key_combination);
        if (!normalized) return fail(std::move(normalized.error()));
        keys = std::move(*normalized);
    }
    // An empty id keeps the record's own refusal; any other unknown id is refused here.
    if (!record_rules::is_blank(action_id) && !find_shortcut_definition(action_id)) {
        return fail(shortcut_not_found(action_id));
    }
    {
        // One lock spans the read, the conflict check and the write, so no other holder of this
        // lock can claim the key in between.
        auto lock = db.lock();
        auto stored = ShortcutSettingRepository::list(lock.connection());
        if (!stored) return fail(std::move(stored.error()));
        if (auto free = check_key_combination_conflict(*stored, action_id, keys, is_enabled); !free) {
            return fail(std::move(free.error()));
        }
        auto binding = ShortcutSetting::create(action_id, keys, scope, clock);
        if (!binding) return fail(std::move(binding.error()));
        // The create call takes no enabled flag, so it is set on the binding before the row is
        // written.
        binding->is_enabled = is_enabled;
        if (auto written = ShortcutSettingRepository::upsert(lock.connection(), *binding); !written) {
            return fail(std::move(written.error()));
        }
    }
    return find_setting(db, action_id, clock);
}

Result<std::vector<ShortcutSettingView>> ShortcutService::reset_to_defaults(DatabaseHandle& db, const Clock& clock) {
    {
        auto lock = db.lock();
        for (const ShortcutDefinition& definition : default_shortcut_definitions()) {
            // Deleting first gives the reset row a new id; a failure here is
            // left to the store below to report.
            (void)lock.connection().execute("DELETE FROM shortcut_settings WHERE action_id = ?1",
                                            definition.action_id);
            auto binding = default_binding(definition, clock);
            if (!binding) return fail(std::move(binding.error()));
            if (auto written = ShortcutSettingRepository::upsert(lock.connection(), *binding); !written) {
                return fail(std::move(written.error()));
            }
        }
    }
    return list_settings(db, clock);
}

// Runs nothing itself: success says only that the id was found in the catalogue, and the message
// carries the action's name.
Result<ShortcutActionResult> ShortcutService::dispatch_action(std::string_view action_id) {
    auto definition = find_shortcut_definition(action_id);
    if (!definition) {
        return fail(AppError(ErrorCode::NotFound, fmt::format("Unknown shortcut action '{}'", action_id)));
    }
    return ShortcutActionResult{
        .action_id = definition->action_id,
        .success = true,
        .message = fmt::format("Dispatched shortcut action '{}'", definition->name),
        .data = std::nullopt,
    };
}

}  // namespace quillset
