// test-label: sync
// A restore writes a file only over what its comparison saw there: a save
// made in the meantime is the user's and is never written over.
#include "core/service/restore/restore_service.hpp"

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "testing/result_assertions.hpp"
#include "testing/save_during_write.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::succeeded;
using testing::SyncDevice;

TEST(RestoreServiceTest, ASaveLandingBetweenTheComparisonAndTheWriteIsKeptAndReported) {
    const std::string left = "it changed on disk during the restore; it was left as it is";
    struct Case {
        const char* name;
        std::optional<std::string> local;  // AGENTS.md before the restore; none: no file
        std::optional<RestoreStrategy> strategy;
    };
    const Case cases[] = {
        {"identical", "cloud\n", std::nullopt},
        {"divergent, overwritten", "local\n", RestoreStrategy::Overwrite},
        {"new", std::nullopt, std::nullopt},
        {"divergent, backed up first", "local\n", RestoreStrategy::BackupLocal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::SaveDuringWrite race(c.local);
        SyncDevice& device = race.device;
        RestoreOptions options;
        if (c.strategy) options.strategies = std::map<std::string, RestoreStrategy>{{"AGENTS.md", *c.strategy}};
        const auto restored = execute_project_restore(device.container(), device.project_id(), options, race.hooks());

        ASSERT_FALSE(restored.has_value());
        EXPECT_EQ(restored.error().code, ErrorCode::ProviderError);
        EXPECT_EQ(restored.error().message, "Restore incomplete: 1 file(s) could not be restored: AGENTS.md");
        EXPECT_EQ(device.read("AGENTS.md"), "saved\n");
        EXPECT_EQ(device.file_state("AGENTS.md")->current_local_hash, hash_bytes_sha256("saved\n"));
        EXPECT_EQ(device.read("CLAUDE.md"), "claude\n");  // the others are restored
        EXPECT_EQ(device.file_state("CLAUDE.md")->base_hash, hash_bytes_sha256("claude\n"));
        const std::string details = restored.error().details.value_or("");
        if (c.strategy != RestoreStrategy::BackupLocal) {
            EXPECT_EQ(details, "AGENTS.md: " + left);
            continue;
        }
        // The backup made before the save is still there, and the answer names it.
        std::optional<std::string> backup;
        for (const auto& [path, text] : device.files()) {
            if (path.starts_with("AGENTS.md.bak.")) backup = path;
        }
        ASSERT_TRUE(backup.has_value());
        EXPECT_EQ(device.read(*backup), "local\n");
        EXPECT_EQ(details, "AGENTS.md: " + left + ", and the file before it is kept as '" + *backup + "'");
    }
}

// The restore's copy went in over the save, which could not be put back: the
// answer says where the save is.
TEST(RestoreServiceTest, ASaveThatCouldNotBePutBackIsNamedWhereItIsKept) {
    testing::SaveDuringWrite race("local\n");
    SyncDevice& device = race.device;
    RestoreOptions options;
    options.overwrite_divergent = true;
    const auto restored =
        execute_project_restore(device.container(), device.project_id(), options, race.hooks(/*put_back_fails=*/true));

    ASSERT_FALSE(restored.has_value());
    const auto kept = race.kept_beside();
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(device.read(*kept), "saved\n");
    EXPECT_EQ(device.read("AGENTS.md"), "cloud\n");
    EXPECT_EQ(restored.error().details, "AGENTS.md: it changed on disk meanwhile: the cloud's copy is in place and "
                                        "the changed file was kept beside it as '" +
                                            *kept + "'");
}

}  // namespace
}  // namespace quillset
