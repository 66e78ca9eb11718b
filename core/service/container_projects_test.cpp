// test-label: container
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/service/core_service_container.hpp"
#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::error_code_of;
using testing::error_of;
using testing::succeeded;
using testing::SyncDevice;

struct PlanCase {
    const char* name;
    int deleted;
    std::optional<SyncPlannerOptions> options;
    bool flagged;
};

TEST(SyncPlanOperationsTest, DeletionsAboveTheLimitAreFlaggedUnlessBulkDeletionsAreAllowed) {
    const std::vector<PlanCase> cases = {
        {"five, defaults", 5, std::nullopt, false},
        {"six, defaults", 6, std::nullopt, true},
        {"six, limit 5 given", 6, SyncPlannerOptions{5, false}, true},
        {"fifty, bulk allowed", 50, SyncPlannerOptions{5, true}, false},
    };
    for (const PlanCase& plan_case : cases) {
        SCOPED_TRACE(plan_case.name);
        auto store = std::make_shared<testing::InMemoryStore>();
        SyncDevice device(testing::in_memory_device(store));
        for (int i = 0; i < plan_case.deleted; ++i) device.write(".cursor/rules/r" + std::to_string(i) + ".mdc", "text");
        ASSERT_TRUE(succeeded(device.sync()));
        for (int i = 0; i < plan_case.deleted; ++i) device.remove(".cursor/rules/r" + std::to_string(i) + ".mdc");
        const auto manifest = testing::remote_manifest(store, device.key());
        ASSERT_TRUE(manifest.has_value());

        auto plan = device.container().generate_sync_plan_for_project(device.project_id(), manifest, std::nullopt,
                                                                      plan_case.options);
        ASSERT_TRUE(succeeded(plan));
        EXPECT_EQ(plan->remote_deletions.size() + plan->local_deletions.size(),
                  static_cast<std::size_t>(plan_case.deleted));
        EXPECT_EQ(plan->summary.deletion_threshold_exceeded, plan_case.flagged);
        EXPECT_EQ(plan->summary.requires_confirmation, plan_case.flagged);
        if (!plan_case.options) {
            auto preview = device.container().preview_sync_plan(device.project_id(), manifest, std::nullopt);
            ASSERT_TRUE(succeeded(preview));
            EXPECT_EQ(preview->summary, plan->summary);
            EXPECT_EQ(preview->remote_deletions, plan->remote_deletions);
        }
    }
}

TEST(SyncPlanOperationsTest, AnUnknownProjectIsNotFoundWithItsIdQuoted) {
    SyncDevice device;
    for (std::string id : {"nope", ""}) {
        EXPECT_EQ(error_of(device.container().preview_sync_plan(id, std::nullopt, std::nullopt)),
                  AppError(ErrorCode::NotFound, "Project not found with ID '" + id + "'"));
    }
}

TEST(ProjectOperationsTest, CanonicalStateIsOfflineWhilePausedAndSyncingWhileASyncRuns) {
    SyncDevice device;
    device.write("AGENTS.md", "rules");
    const CoreServiceContainer& container = device.container();
    ASSERT_TRUE(succeeded(container.pause_project_sync(device.project_id())));
    auto paused = container.get_canonical_sync_state(device.project_id());
    ASSERT_TRUE(succeeded(paused));
    EXPECT_EQ(paused->overall_status, CanonicalSyncStatus::Offline);
    {
        auto guard = container.try_begin_sync(device.project_id());
        auto syncing = container.get_canonical_sync_state(device.project_id());
        ASSERT_TRUE(succeeded(syncing));
        EXPECT_EQ(syncing->overall_status, CanonicalSyncStatus::Syncing);
    }
    EXPECT_EQ(error_code_of(container.get_canonical_sync_state("nope")), ErrorCode::NotFound);
    EXPECT_EQ(container.get_project_ingest_policy(device.project_id()).value(), device.project().remote_ingest_policy);
}

TEST(ProjectOperationsTest, ActivityHistoryIsNewestFirstWithItsDefaultLimit) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();
    for (int i = 0; i < 60; ++i) {
        ASSERT_TRUE(succeeded(container.record_sync_activity(i % 2 == 0 ? std::optional<std::string_view>(device.project_id())
                                                                        : std::nullopt,
                                                             SyncActivityStatus::Success, "run " + std::to_string(i))));
    }
    EXPECT_EQ(container.list_sync_activities(std::nullopt, std::nullopt)->size(), 50U);
    EXPECT_EQ(container.list_sync_activities(device.project_id(), 10)->size(), 10U);
    EXPECT_TRUE(container.list_sync_activities(std::nullopt, 0)->empty());
    EXPECT_EQ(container.clear_sync_activities("nope").value(), 0U);
    EXPECT_EQ(container.clear_sync_activities(device.project_id()).value(), 30U);
    EXPECT_EQ(container.clear_sync_activities(std::nullopt).value(), 30U);
}

TEST(ProjectOperationsTest, DecisionsAreRevokedByTheirNormalizedPathAndClearedWhole) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();
    for (const char* path : {"docs/a.md", "docs/b.md"}) {
        auto decision = ReconciliationDecision::create(device.project_id(), path,
                                                       ReconciliationDecisionType::KeepLocalOnly, std::nullopt,
                                                       std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                                       std::nullopt);
        ASSERT_TRUE(succeeded(decision));
        ASSERT_TRUE(succeeded(ReconciliationDecisionRepository::upsert(device.lock_db().connection(), *decision)));
    }
    EXPECT_EQ(container.list_reconciliation_decisions(device.project_id())->size(), 2U);
    EXPECT_EQ(container.revoke_reconciliation_decision(device.project_id(), "docs\\a.md").value(), true);
    EXPECT_EQ(container.revoke_reconciliation_decision(device.project_id(), "docs/a.md").value(), false);
    EXPECT_EQ(error_code_of(container.revoke_reconciliation_decision(device.project_id(), "../b.md")),
              ErrorCode::SecurityViolation);
    EXPECT_EQ(container.clear_reconciliation_decisions(device.project_id()).value(), 1U);
    EXPECT_EQ(container.clear_reconciliation_decisions(device.project_id()).value(), 0U);
}

}  // namespace
}  // namespace quillset
