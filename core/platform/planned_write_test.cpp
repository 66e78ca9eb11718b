// test-label: files
#include "core/platform/planned_write.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::read_test_file;
using testing::succeeded;
using testing::write_test_file;

// What a sync's download may write over: only the file the plan saw, and
// nothing left beside it either way.
TEST(PlannedWrite, AFileIsReplacedOnlyWhileItIsWhatThePlanSaw) {
    struct Case {
        const char* name;
        std::optional<std::string> on_disk;  // none: no file
        std::optional<std::string> planned;  // the content the plan saw, none: no file
        bool replaced;
    };
    // Each row pairs what is on disk with what the plan recorded. The write goes through only when
    // the two agree, so no file on both sides counts as a match, while no file on just one side
    // counts as a change.
    const std::vector<Case> cases{
        {"the planned file", "old\n", "old\n", true},
        {"no file, as planned", std::nullopt, std::nullopt, true},
        {"saved anew since the plan", "user's edit\n", "old\n", false},
        {"created since the plan", "user's new file\n", std::nullopt, false},
        {"deleted since the plan", std::nullopt, "old\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir root;
        if (c.on_disk) write_test_file(root / ".cursor/rules/a.mdc", *c.on_disk);
        // An empty optional stays empty, which tells the write that the plan saw no file; a hash
        // of empty content would mean an empty file instead.
        const auto planned = c.planned ? std::optional(hash_bytes_sha256(*c.planned)) : std::nullopt;
        auto written = write_file_as_planned(root.path(), ".cursor/rules/a.mdc", "from the cloud\n", planned);
        ASSERT_TRUE(succeeded(written));
        // A refused write is still a successful result: no error comes back and `written` is
        // simply empty.
        EXPECT_EQ(written->written.has_value(), c.replaced);
        const fs::path file = root / ".cursor/rules/a.mdc";
        if (c.replaced) {
            EXPECT_EQ(read_test_file(file), "from the cloud\n");
            EXPECT_EQ(written->written->content_hash, hash_bytes_sha256("from the cloud\n"));
        } else if (c.on_disk) {
            EXPECT_EQ(read_test_file(file), *c.on_disk);
        } else {
            EXPECT_FALSE(fs::exists(file));
        }
        // The iterator throws on a missing folder, so the deleted case also needs the write to
        // have made .cursor/rules before it refused. The count, 0 there and 1 in the other cases,
        // shows that no temporary file stayed behind.
        EXPECT_EQ(std::distance(fs::directory_iterator(root / ".cursor/rules"), fs::directory_iterator()),
                  c.on_disk || c.replaced ? 1 : 0);
    }
}

TEST(PlannedWrite, AFileIsRemovedOnlyWhileItIsWhatThePlanSaw) {
    testing::TempDir root;
    write_test_file(root / "AGENTS.md", "old\n");
    write_test_file(root / "CLAUDE.md", "user's edit\n");
    const auto old_hash = std::optional(hash_bytes_sha256("old\n"));
    EXPECT_EQ(remove_file_as_planned(root.path(), "AGENTS.md", old_hash), true);
    EXPECT_EQ(remove_file_as_planned(root.path(), "CLAUDE.md", old_hash), false);
    EXPECT_EQ(remove_file_as_planned(root.path(), "GEMINI.md", old_hash), true);  // nothing there
    // A true answer alone does not prove a removal, since the missing GEMINI.md gives true as
    // well, so the disk is checked too.
    EXPECT_FALSE(fs::exists(root / "AGENTS.md"));
    EXPECT_EQ(read_test_file(root / "CLAUDE.md"), "user's edit\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

// A link at the path is replaced by the file, never written through, and never removed.
TEST(PlannedWrite, ALinkAtThePathIsNeitherWrittenThroughNorRemoved) {
    testing::TempDir root;
    write_test_file(root / "AGENTS.md", "agents\n");
    fs::create_symlink("AGENTS.md", root / "CLAUDE.md");
    // This is the hash of what the link leads to, so reading through the link finds the planned
    // content, and only the entry being a link can keep the removal from happening.
    const auto agents = std::optional(hash_bytes_sha256("agents\n"));
    EXPECT_EQ(remove_file_as_planned(root.path(), "CLAUDE.md", agents), true);
    EXPECT_TRUE(fs::is_symlink(root / "CLAUDE.md"));
    // With no link argument the default LinkAtPath::Replace applies, as on the sync paths.
    auto written = write_file_as_planned(root.path(), "CLAUDE.md", "claude\n", agents);
    ASSERT_TRUE(succeeded(written));
    ASSERT_TRUE(written->written.has_value());
    EXPECT_FALSE(fs::is_symlink(root / "CLAUDE.md"));
    EXPECT_EQ(read_test_file(root / "CLAUDE.md"), "claude\n");
    EXPECT_EQ(read_test_file(root / "AGENTS.md"), "agents\n");
}

}  // namespace
}  // namespace quillset
