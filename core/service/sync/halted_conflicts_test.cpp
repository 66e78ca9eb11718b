// test-label: sync
#include "core/service/sync/halted_conflicts.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/service/conflict_resolution.hpp"
#include "core/service/diagnostics_service.hpp"
#include "core/service/remote_ingest.hpp"
#include "core/storage/repository/standing_conflict_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;

// What befalls the project after its sync halted on AGENTS.md.
struct AfterHalt {
    const char* name;
    std::function<void(SyncDevice&)> step;
    bool stands;
};

TEST(HaltedConflictTest, StandsUntilASyncCompletesOrItIsResolved) {
    const std::vector<AfterHalt> cases{
        {"a snippet copied into the project",
         [](SyncDevice& device) {
             ASSERT_TRUE(succeeded(device.container().copy_context_resource(
                 device.project_id(), std::nullopt, "CLAUDE.md", "# Snippet\n", CopyMode::CreateNew)));
         },
         true},
        {"the history cleared",
         [](SyncDevice& device) {
             ASSERT_TRUE(succeeded(device.container().clear_sync_activities(std::nullopt)));
         },
         true},
        {"the cloud copies ingested for preview",
         [](SyncDevice& device) {
             ASSERT_TRUE(succeeded(
                 ingest_remote_preview_only(device.container(), device.project(), *device.connected_provider())));
         },
         true},
        {"a sync that halts again", [](SyncDevice& device) { ASSERT_TRUE(succeeded(device.sync())); }, true},
        {"a sync that completes once both sides match",
         [](SyncDevice& device) {
             device.write("AGENTS.md", "# Theirs\n");
             auto synced = device.sync();
             ASSERT_TRUE(succeeded(synced));
             EXPECT_EQ(synced->status, SyncActivityStatus::Success);
         },
         false},
        {"its resolution",
         [](SyncDevice& device) {
             auto provider = device.connected_provider();
             ASSERT_TRUE(succeeded(resolve_conflict(device.container(), device.project_id(), "AGENTS.md",
                                                    ConflictResolutionChoice::keep_local(), provider.get())));
         },
         false},
    };
    for (const AfterHalt& after : cases) {
        SCOPED_TRACE(after.name);
        auto store = std::make_shared<InMemoryStore>();
        SyncDevice device(testing::in_memory_device(store));
        device.write("AGENTS.md", "# Agents\n");
        ASSERT_TRUE(succeeded(device.sync()));
        // Another installation changes the file, and so does this one.
        testing::publish_remote(*store, device.key(), {{"AGENTS.md", "# Theirs\n"}});
        device.write("AGENTS.md", "# Mine\n");
        auto halted = device.sync();
        ASSERT_TRUE(succeeded(halted));
        ASSERT_EQ(halted->status, SyncActivityStatus::Conflict);

        after.step(device);

        auto tray = device.container().get_tray_menu_state();
        ASSERT_TRUE(succeeded(tray));
        ASSERT_EQ(tray->projects.size(), 1u);
        EXPECT_EQ(tray->projects[0].state == TraySyncState::Conflict, after.stands);
        EXPECT_EQ(tray->total_conflicts, after.stands ? 1u : 0u);
        // Settled is gone, not merely hidden behind a new base.
        auto lock = device.lock_db();
        auto standing = StandingConflictRepository::list_for_project(lock.connection(), device.project_id());
        ASSERT_TRUE(succeeded(standing));
        EXPECT_EQ(standing->size(), after.stands ? 1u : 0u);
    }
}

}  // namespace
}  // namespace quillset
