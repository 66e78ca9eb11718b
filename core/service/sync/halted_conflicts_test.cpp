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

// AGENTS.md, synced; then another installation changes it, and so does this one.
void change_on_both_sides(SyncDevice& device, InMemoryStore& store) {
    device.write("AGENTS.md", "# Agents\n");
    ASSERT_TRUE(succeeded(device.sync()));
    testing::publish_remote(store, device.key(), {{"AGENTS.md", "# Theirs\n"}});
    device.write("AGENTS.md", "# Mine\n");
}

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
        change_on_both_sides(device, *store);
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

// Only a standing halt tells what a choice was made against. A halt that
// could not keep its conflicts says so, and no choice then changes either
// side: the user syncs again and reviews what stands.
TEST(HaltedConflictTest, AHaltWhoseConflictsCouldNotBeKeptSaysSoAndNoChoiceChangesEitherSide) {
    auto store = std::make_shared<InMemoryStore>();
    SyncDevice device(testing::in_memory_device(store));
    change_on_both_sides(device, *store);

    device.refuse_writes("standing_conflicts", 1);
    auto halted = device.sync();
    ASSERT_TRUE(succeeded(halted));
    EXPECT_EQ(halted->status, SyncActivityStatus::Conflict);
    const std::string unkept = ". The conflicts could not be kept for review (";
    const std::string again = "); sync again to review them";
    for (const std::string& text : {halted->message, device.activities().front().summary}) {
        EXPECT_NE(text.find(unkept), std::string::npos) << text;
        EXPECT_TRUE(text.ends_with(again)) << text;
    }
    EXPECT_TRUE(device.activities().front().summary.starts_with(
        "Sync halted: 1 conflict(s) detected with remote for '"));
    device.allow_writes();

    const std::size_t sent = testing::sent_changes(*store).size();
    for (const auto& choice : {ConflictResolutionChoice::keep_local(), ConflictResolutionChoice::keep_remote(),
                               ConflictResolutionChoice::merge("# Merged\n")}) {
        SCOPED_TRACE(std::string(choice.type_text()));
        auto provider = device.connected_provider();
        EXPECT_EQ(testing::error_of(resolve_conflict(device.container(), device.project_id(), "AGENTS.md", choice,
                                                     provider.get())),
                  AppError::conflict("No halted sync shows a conflict of 'AGENTS.md' to resolve; it was left as it "
                                     "is. Sync again to review it"));
        EXPECT_EQ(device.read("AGENTS.md"), "# Mine\n");
        EXPECT_EQ(store->get(device.key(), "AGENTS.md"), "# Theirs\n");
        EXPECT_EQ(testing::sent_changes(*store).size(), sent);
    }

    // Synced again, the conflict stands and its resolution goes through.
    auto again_halted = device.sync();
    ASSERT_TRUE(succeeded(again_halted));
    EXPECT_EQ(again_halted->message.find(unkept), std::string::npos) << again_halted->message;
    auto provider = device.connected_provider();
    ASSERT_TRUE(succeeded(resolve_conflict(device.container(), device.project_id(), "AGENTS.md",
                                           ConflictResolutionChoice::keep_local(), provider.get())));
    EXPECT_EQ(store->get(device.key(), "AGENTS.md"), "# Mine\n");
}

}  // namespace
}  // namespace quillset
