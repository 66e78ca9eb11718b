#pragma once

#include <string_view>
#include <vector>

#include "core/domain/context.hpp"
#include "core/common/error.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Trims and lower-cases; "app" or "global".
Result<ShortcutScope> parse_shortcut_scope(std::string_view text);

// The user's shortcut overrides in `shortcut_settings`, one per action.
// The caller holds the database lock.
struct ShortcutSettingRepository {
    // Keyed on the action: an existing row keeps its id and created_at.
    static Result<void> upsert(sqlite::Connection& connection, const ShortcutSetting& setting);
    // Ordered by action id.
    static Result<std::vector<ShortcutSetting>> list(sqlite::Connection& connection);
};

}  // namespace quillset
