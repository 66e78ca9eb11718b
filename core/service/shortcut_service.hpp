#pragma once

#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/shortcut.hpp"
#include "core/storage/db.hpp"

namespace quillset {

// The user's shortcut bindings: the built-in catalogue merged with the stored
// rows of `shortcut_settings`, at most one per action. Lists are always the
// catalogue's seven actions in catalogue order; a stored row of an action id
// outside the catalogue is neither listed nor touched. Each operation takes
// the database lock for its own steps only.
struct ShortcutService {
    // An action without a stored row shows its default binding, built afresh
    // on every call (new id, current time) and not stored.
    static Result<std::vector<ShortcutSettingView>> list_settings(DatabaseHandle& db,
                                                                  const Clock& clock = SystemClock::instance());
    // "NOT_FOUND" "Shortcut not found for action '<id>'" outside the catalogue.
    static Result<ShortcutSettingView> find_setting(DatabaseHandle& db, std::string_view action_id,
                                                    const Clock& clock = SystemClock::instance());
    // Stores the binding (an empty or blank key combination stores no keys)
    // and answers its view, read back in a second locked section. An action id
    // outside the catalogue is refused with the NOT_FOUND of `find_setting`
    // before anything is stored: such a row would never be listed or reset,
    // yet would still block its key for every real action. Another enabled
    // stored binding with the same keys is a "CONFLICT_ERROR"; defaults that
    // were never stored are not compared.
    static Result<ShortcutSettingView> update_setting(DatabaseHandle& db, std::string_view action_id,
                                                      std::string_view key_combination, ShortcutScope scope,
                                                      bool is_enabled, const Clock& clock = SystemClock::instance());
    // Replaces every catalogue action's row by its default binding (new id),
    // under one lock; the first failed store ends the call and the actions
    // before it stay reset. Answers the list afterwards.
    static Result<std::vector<ShortcutSettingView>> reset_to_defaults(DatabaseHandle& db,
                                                                      const Clock& clock = SystemClock::instance());
    // Resolves a catalogue action for execution; touches no storage.
    // "NOT_FOUND" "Unknown shortcut action '<id>'" outside the catalogue.
    static Result<ShortcutActionResult> dispatch_action(std::string_view action_id);
};

}  // namespace quillset
