// test-label: changes
#include "core/domain/path_rules.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

// The rows with two markers pin down that the last one decides: "a.bak.x.bak.3" ends in digits
// after it and matches, "a.bak.3.bak.x" does not.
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
        // The same expectation serves both functions because no row is ignored for another reason.
        // A row such as "build/a.md" would be ignored without being a backup and fail here.
        EXPECT_EQ(is_ignored_path(c.path), c.backup) << c.path;
    }
}

TEST(IgnoredPathTest, EachIgnoredNameCountsAsAnyComponentAndNothingLikeIt) {
    // The names are spelled out a second time, so dropping one from the table in path_rules.cpp
    // fails this test. A name added there has to be added here to be covered.
    for (const char* name : {".git", "dist", "build", "target", ".next", ".nuxt", ".turbo", "coverage", ".nyc_output",
                             "node_modules", "vendor", "venv", ".venv", ".cargo", ".cache", "__pycache__", ".mypy_cache",
                             ".pytest_cache", ".DS_Store", ".Trashes", ".fseventsd", ".Spotlight-V100", "Thumbs.db",
                             "ehthumbs.db", "desktop.ini"}) {
        const std::string n = name;
        for (const std::string& path : {n, n + "/a.md", "a/" + n + "/b.md", "a\\" + n, "x/" + n}) {
            EXPECT_TRUE(is_ignored_path(path)) << path;
        }
        // Near misses on both sides: for "venv" these are "venvx", "xvenv", "a/venv.md" and "ven".
        // They fail if the comparison ever becomes a prefix or substring match.
        for (const std::string& path : {n + "x", "x" + n, "a/" + n + ".md", n.substr(0, n.size() - 1)}) {
            EXPECT_FALSE(is_ignored_path(path)) << path;
        }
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
