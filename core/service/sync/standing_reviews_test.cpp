// test-label: sync
#include "core/service/sync/standing_reviews.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/service/diagnostics_service.hpp"
#include "core/service/reconciliation.hpp"
#include "core/service/remote_ingest.hpp"
#include "core/service/remote_preview.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;
using Paths = std::vector<std::string>;

// What befalls the project after a sync held back the cloud's AGENTS.md and
// its deletion of CLAUDE.md for review.
struct AfterReview {
    const char* name;
    std::function<void(SyncDevice&, InMemoryStore&)> step;
    Paths still_waiting;
};

void answer(SyncDevice& device, ReconciliationChoice agents, ReconciliationChoice claude) {
    const std::vector<ReconciliationResolutionItem> items{
        {"AGENTS.md", agents, std::nullopt, std::nullopt, std::nullopt},
        {"CLAUDE.md", claude, std::nullopt, std::nullopt, std::nullopt}};
    auto provider = device.connected_provider();
    ASSERT_TRUE(succeeded(apply_reconciliation_resolutions(device.container(), device.project(), *provider, items)));
}

void apply_preview(SyncDevice& device, std::optional<Paths> paths) {
    auto provider = device.connected_provider();
    ASSERT_TRUE(succeeded(apply_remote_preview(device.container(), device.project(), *provider, paths)));
}

TEST(StandingReviewTest, StandsUntilASyncCompletesOrTheHeldChangesAreTakenIn) {
    const Paths held{"AGENTS.md", "CLAUDE.md"};
    using Choice = ReconciliationChoice;
    const std::vector<AfterReview> cases{
        {"a snippet copied into the project",
         [](SyncDevice& device, InMemoryStore&) {
             ASSERT_TRUE(succeeded(device.container().copy_context_resource(
                 device.project_id(), std::nullopt, "GEMINI.md", "# Snippet\n", CopyMode::CreateNew)));
         },
         held},
        {"the cloud copies ingested for preview",
         [](SyncDevice& device, InMemoryStore&) {
             ASSERT_TRUE(succeeded(
                 ingest_remote_preview_only(device.container(), device.project(), *device.connected_provider())));
         },
         held},
        {"the local index rebuilt from the manifest",
         [](SyncDevice& device, InMemoryStore&) {
             ASSERT_TRUE(succeeded(rebuild_project_from_cloud_manifest(device.container(), device.project_id())));
         },
         held},
        {"the history cleared",
         [](SyncDevice& device, InMemoryStore&) {
             ASSERT_TRUE(succeeded(device.container().clear_sync_activities(std::nullopt)));
         },
         held},
        {"every change left for later",
         [](SyncDevice& device, InMemoryStore&) {
             answer(device, Choice::DecideLater, Choice::DecideLater);
         },
         held},
        {"a sync that halts for them again",
         [](SyncDevice& device, InMemoryStore&) { ASSERT_TRUE(succeeded(device.sync())); }, held},
        {"one of them applied from the preview",
         [](SyncDevice& device, InMemoryStore&) { apply_preview(device, Paths{"AGENTS.md"}); }, {"CLAUDE.md"}},
        {"one of them answered, the other left for later",
         [](SyncDevice& device, InMemoryStore&) {
             answer(device, Choice::DecideLater, Choice::DeleteFromBoth);
         },
         {"AGENTS.md"}},
        {"all of them applied from the preview",
         [](SyncDevice& device, InMemoryStore&) { apply_preview(device, std::nullopt); }, {}},
        {"both answered",
         [](SyncDevice& device, InMemoryStore&) {
             answer(device, Choice::KeepRemoteOnly, Choice::DeleteFromBoth);
         },
         {}},
        {"a sync that completes",
         [](SyncDevice& device, InMemoryStore&) {
             device.set_ingest_policy(RemoteIngestPolicy::ApplyToLocal);
             auto synced = device.sync();
             ASSERT_TRUE(succeeded(synced));
             EXPECT_EQ(synced->committed_files, Paths{"AGENTS.md"});
         },
         {}},
        {"a sync that finds nothing to do once the other installation took its changes back",
         [](SyncDevice& device, InMemoryStore& store) {
             testing::publish_remote(store, device.key(), {{"AGENTS.md", "# Agents\n"}, {"CLAUDE.md", "# Claude\n"}});
             auto synced = device.sync();
             ASSERT_TRUE(succeeded(synced));
             EXPECT_EQ(synced->message, "Project is up to date (no changes to sync)");
         },
         {}},
        {"a sync that keeps them as previews only",
         [](SyncDevice& device, InMemoryStore&) {
             device.set_ingest_policy(RemoteIngestPolicy::AppPreviewOnly);
             ASSERT_TRUE(succeeded(device.sync()));
         },
         {}},
    };
    for (const AfterReview& after : cases) {
        SCOPED_TRACE(after.name);
        auto store = std::make_shared<InMemoryStore>();
        SyncDevice device(testing::in_memory_device(store, RemoteIngestPolicy::PromptAlways));
        device.write("AGENTS.md", "# Agents\n");
        device.write("CLAUDE.md", "# Claude\n");
        ASSERT_TRUE(succeeded(device.sync()));
        // Another installation changes AGENTS.md and deletes CLAUDE.md.
        testing::publish_remote(*store, device.key(), {{"AGENTS.md", "# Theirs\n"}});
        auto halted = device.sync();
        ASSERT_TRUE(succeeded(halted));
        ASSERT_EQ(halted->deleted_files, Paths{"CLAUDE.md"});

        after.step(device, *store);

        // As the Dashboard reads it.
        auto tray = device.container().get_tray_menu_state();
        ASSERT_TRUE(succeeded(tray));
        ASSERT_EQ(tray->projects.size(), 1u);
        EXPECT_EQ(tray->projects[0].awaiting_review, after.still_waiting);
    }
}

}  // namespace
}  // namespace quillset
