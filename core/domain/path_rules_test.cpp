// test-label: changes
#include "core/domain/path_rules.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(RestoreBackupPathTest, MatchesTheNamesARestoreGivesOnly) {
    const struct {
        std::string_view path;
        bool backup;
    } cases[] = {
        {"CLAUDE.md.bak.1767225600", true},
        {".cursor/rules/style.mdc.bak.1767225600.2", true},
        {"a\\b.md.bak.7", true},
        {"notes.bak.md", false},
        {"CLAUDE.md.bak.", false},
        {"CLAUDE.md.bak.12x", false},
        {"CLAUDE.md.bak.1.2.3", false},
        {"CLAUDE.md.bak.1.", false},
        {".bak.12", false},
        {"dir.bak.12/AGENTS.md", false},
        {"a.bak.bak.3", true},
        {"a.bak.x.bak.3", true},
        {"a.bak.3.bak.x", false},
        {"x.bak.9", true},
        {"bak.9", false},
        {"AGENTS.md", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_restore_backup_path(c.path), c.backup) << c.path;
        EXPECT_EQ(is_ignored_path(c.path), c.backup) << c.path;
    }
}

TEST(IgnoredPathTest, TheAtomicWritersTemporariesAreNeverTracked) {
    EXPECT_TRUE(is_ignored_path(".cursor/rules/.tmp_quill_Ab12Cd"));
    EXPECT_TRUE(is_ignored_path(".tmp_quill_Ab12Cd"));
    EXPECT_FALSE(is_ignored_path(".tmp_quill_Ab12Cd/AGENTS.md")) << "only the file's own name counts";
    EXPECT_FALSE(is_ignored_path(".cursor/rules/tmp_quill_style.mdc"));
}

}  // namespace
}  // namespace quillset
