// test-label: records
#include "core/domain/shortcut.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(KeyCombinationTest, NormalizationTable) {
    struct Case {
        std::string input;
        std::string expected;  // the canonical text, or the error message
        bool ok = true;
    };
    const std::vector<Case> cases = {
        {"Ctrl+Shift+S", "CommandOrControl+Shift+S"},
        {"control+SHIFT+s", "CommandOrControl+Shift+S"},
        {"Shift + Ctrl + S", "CommandOrControl+Shift+S"},
        {"cmd-shift-s", "CommandOrControl+Shift+S"},
        {"Shift+Cmd+p", "CommandOrControl+Shift+P"},
        {"alt+F4", "Alt+F4"},
        {"Win+Space", "Super+Space"},
        {"Ctrl+Ctrl+K", "CommandOrControl+K"},
        {"Super+Alt+Shift+Ctrl+X", "CommandOrControl+Alt+Shift+Super+X"},
        {"meta+option+return", "Alt+Super+Enter"},
        {"CmdOrCtrl+up", "CommandOrControl+ArrowUp"},
        {"commandorcontrol+Esc", "CommandOrControl+Escape"},
        {"opt+del", "Alt+Delete"},
        {"windows+spacebar", "Super+Space"},
        {"Alt+1", "Alt+1"},
        {"Ctrl+,", "CommandOrControl+,"},
        {"Ctrl+F13", "CommandOrControl+F13"},
        {"Ctrl+Fx", "CommandOrControl+Fx"},
        {"f", "F"},
        {"pageup", "Pageup"},
        {"HOME", "Home"},
        {"NUMPAD1", "Numpad1"},
        {"ctrl+émoji", "CommandOrControl+Émoji"},
        {"ctrl+ß", "CommandOrControl+SS"},
        {"ctrl+ßx", "CommandOrControl+SSx"},
        {"  ", "Key combination cannot be empty", false},
        {"+", "Invalid key combination format", false},
        {"-", "Invalid key combination format", false},
        {" + - ", "Invalid key combination format", false},
        {"Ctrl+Shift", "Key combination must include at least one non-modifier key", false},
        {"Ctrl+A+B", "Multiple primary keys found in shortcut: 'A' and 'b'", false},
        {"Ctrl+Up+Down", "Multiple primary keys found in shortcut: 'ArrowUp' and 'down'", false},
    };
    for (const auto& c : cases) {
        auto result = normalize_key_combination(c.input);
        if (c.ok) {
            ASSERT_TRUE(result.has_value()) << c.input << ": " << result.error().message;
            EXPECT_EQ(*result, c.expected) << c.input;
        } else {
            ASSERT_FALSE(result.has_value()) << c.input;
            EXPECT_EQ(result.error(), AppError::validation(c.expected)) << c.input;
        }
    }
}

TEST(KeyCombinationTest, DestructiveActions) {
    EXPECT_TRUE(is_destructive_shortcut_action("  Project.Delete "));
    EXPECT_TRUE(is_destructive_shortcut_action("file.delete_from_project"));
    EXPECT_TRUE(is_destructive_shortcut_action("xdelete_from_projects"));
    EXPECT_FALSE(is_destructive_shortcut_action("sync.now"));
    EXPECT_FALSE(is_destructive_shortcut_action("project.delete.all"));
}

ShortcutSetting binding(std::string action, std::string keys, bool enabled = true) {
    ShortcutSetting setting;
    setting.action_id = std::move(action);
    setting.key_combination = std::move(keys);
    setting.is_enabled = enabled;
    return setting;
}

TEST(KeyCombinationTest, ConflictCheck) {
    const std::vector<ShortcutSetting> stored = {
        binding("file.save", "ctrl+s", false),      // disabled
        binding("sync.pull", ""),                    // unbound
        binding("broken", "ctrl+a+b"),               // refused by the normalizer, passed over
        binding("sync.now", "ctrl+shift+s"),
        binding("sync.push", "CommandOrControl+Shift+S"),
    };
    auto conflict = check_key_combination_conflict(stored, "app.open_explorer", "CommandOrControl+Shift+S", true);
    ASSERT_FALSE(conflict.has_value());
    EXPECT_EQ(conflict.error(),
              AppError::conflict("Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.now'"));

    // The same action's own binding never conflicts with it; the next one does.
    EXPECT_EQ(check_key_combination_conflict(stored, "sync.now", "ctrl-shift-s", true).error().message,
              "Key combination 'CommandOrControl+Shift+S' is already assigned to action 'sync.push'");
    EXPECT_TRUE(check_key_combination_conflict(stored, "x", "ctrl+s", true).has_value());
    EXPECT_TRUE(check_key_combination_conflict(stored, "x", "ctrl+shift+s", false).has_value());
    EXPECT_TRUE(check_key_combination_conflict(stored, "x", "  ", true).has_value());
    EXPECT_EQ(check_key_combination_conflict(stored, "x", "shift", true).error().message,
              "Key combination must include at least one non-modifier key");
}

TEST(ShortcutCatalogueTest, DefaultsAreCanonical) {
    const auto definitions = default_shortcut_definitions();
    ASSERT_EQ(definitions.size(), 7u);
    std::vector<std::string> ids;
    for (const auto& d : definitions) {
        ids.push_back(d.action_id);
        EXPECT_FALSE(is_destructive_shortcut_action(d.action_id));
        if (d.default_key) {
            EXPECT_EQ(normalize_key_combination(*d.default_key), *d.default_key);
        }
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"sync.now", "sync.push", "sync.pull", "app.open_explorer",
                                             "sync.toggle_pause", "file.save", "file.copy_full"}));
    EXPECT_EQ(definitions[3].supported_scopes, std::vector<ShortcutScope>{ShortcutScope::Global});
    EXPECT_FALSE(definitions[4].default_key.has_value());
    EXPECT_EQ(definitions[4].default_scope, ShortcutScope::App);
}

}  // namespace
}  // namespace quillset
