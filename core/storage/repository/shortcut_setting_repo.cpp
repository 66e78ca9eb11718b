/*
 * Stores the shortcut overrides, one row per action, and reads them back in action order. An
 * upsert validates the setting before it writes; a list maps each row through the strict reader,
 * with the scope text parsed leniently on top.
 */
#include "core/storage/repository/shortcut_setting_repo.hpp"

#include <fmt/format.h>

#include "core/domain/record_rules.hpp"
#include "core/storage/repository/row_reader.hpp"

namespace quillset {

namespace {

// The scope has two layers: a text that is neither app nor global reads as App, while a value that
// is not text fails the row and with it the list.
Result<ShortcutSetting> map_setting(const sqlite::Row& row) {
    RowReader read(row);
    ShortcutSetting setting{
        .id = read.text(0),
        .action_id = read.text(1),
        .key_combination = read.text(2),
        .scope = parse_shortcut_scope(read.text(3)).value_or(ShortcutScope::App),
        .is_enabled = read.flag(4),
        .created_at = read.time_or_now(5),
        .updated_at = read.time_or_now(6),
    };
    return read.finish(std::move(setting));
}

}  // namespace

// " Global " folds to "global" and matches. The error quotes the folded text, not the input.
Result<ShortcutScope> parse_shortcut_scope(std::string_view text) {
    const std::string folded = record_rules::folded(text);
    if (folded == "app") return ShortcutScope::App;
    if (folded == "global") return ShortcutScope::Global;
    return fail(AppError::validation(fmt::format("Invalid shortcut scope: '{}'", folded)));
}

// Rebinding an action that has a row changes its keys, scope, flag and updated_at; the new
// record's id and created_at are dropped.
Result<void> ShortcutSettingRepository::upsert(sqlite::Connection& connection, const ShortcutSetting& setting) {
    if (auto valid = setting.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO shortcut_settings (id, action_id, key_combination, scope, is_enabled, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(action_id) DO UPDATE SET key_combination = excluded.key_combination, "
        "scope = excluded.scope, is_enabled = excluded.is_enabled, updated_at = excluded.updated_at",
        setting.id, setting.action_id, setting.key_combination, to_text(setting.scope), setting.is_enabled,
        format_rfc3339(setting.created_at), format_rfc3339(setting.updated_at));
}

Result<std::vector<ShortcutSetting>> ShortcutSettingRepository::list(sqlite::Connection& connection) {
    return connection.query_all(
        "SELECT id, action_id, key_combination, scope, is_enabled, created_at, updated_at "
        "FROM shortcut_settings ORDER BY action_id ASC",
        map_setting);
}

}  // namespace quillset
