// test-label: planning
#include "core/service/plan_generation.hpp"

#include <gtest/gtest.h>

#include "core/sync/conflict_notification.hpp"
#include "testing/sync_project.hpp"

namespace quillset {
namespace {

using testing::content_hash;

// Covers three paths: AGENTS.md is a local file with a decision, CLAUDE.md a local file without
// one, and GEMINI.md a remote file with one. Only CLAUDE.md should be left in the plan.
TEST(GenerateSyncPlan, DropsUploadsAndDownloadsThatADecisionSettled) {
    testing::SyncProject p;
    const std::string local = p.write("AGENTS.md", "mine");
    p.write("CLAUDE.md", "also mine");
    p.decide("AGENTS.md", ReconciliationDecisionType::KeepLocalOnly, local, std::nullopt);
    p.decide("GEMINI.md", ReconciliationDecisionType::KeepRemoteOnly, std::nullopt, content_hash("theirs"));
    auto manifest = CloudManifest::create("key", std::nullopt, "0f8e4c1a-2b3d-4e5f-8a9b-0c1d2e3f4a5b");
    ASSERT_TRUE(manifest);
    // The hash has to equal the one in the GEMINI.md decision, or the download would stay planned.
    // The size, 6, is the byte length of "theirs".
    auto remote = ManifestResource::create("GEMINI.md", ContextResourceType::file(), content_hash("theirs"), 6,
                                           Timestamp::from_unix(0));
    ASSERT_TRUE(remote);
    manifest->tracked_resources = {*remote};

    auto plan = generate_sync_plan(p.connection(), p.project(), &*manifest, std::nullopt, std::nullopt, p.clock());
    ASSERT_TRUE(plan) << plan.error().to_string();
    ASSERT_EQ(plan->uploads.size(), 1U);
    EXPECT_EQ(plan->uploads[0].relative_path, "CLAUDE.md");
    EXPECT_TRUE(plan->downloads.empty());
    // The counts must reflect the plan after filtering: one upload and nothing else.
    EXPECT_EQ(plan->summary.upload_count, 1U);
    EXPECT_EQ(plan->summary.total_actions, 1U);
    EXPECT_EQ(plan->created_at, p.clock().now());

    // A later edit is a new content: the upload is planned again.
    p.write("AGENTS.md", "mine, edited");
    // The decision still carries the hash of "mine", which no longer matches the file, so
    // AGENTS.md joins CLAUDE.md and two uploads result.
    plan = generate_sync_plan(p.connection(), p.project(), &*manifest, std::nullopt, std::nullopt);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->uploads.size(), 2U);
}

TEST(GenerateSyncPlan, ChecksTheCurrentRevisionAgainstTheBase) {
    testing::SyncProject p;
    const std::string hash = p.write("AGENTS.md", "x");
    p.add_file_state("AGENTS.md", hash, hash, "rev-1");
    // The file state was recorded at rev-1, so planning against rev-2 has to fail instead of
    // returning a plan built on an outdated base.
    auto stale = generate_sync_plan(p.connection(), p.project(), nullptr, "rev-2", std::nullopt);
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().message, "Remote storage revision changed from 'rev-1' to 'rev-2'. Re-plan required.");

    p.add_file_state("b.md", hash, hash, "rev-1");
    p.add_file_state("c.md", hash, hash, "rev-1");
    // b.md and c.md have a recorded state but were not written to the local folder, so they count
    // as deleted locally. Two deletions exceed the limit of 1; the plan is still returned, with
    // the excess flagged in its summary.
    auto plan = generate_sync_plan(p.connection(), p.project(), nullptr, "rev-1", SyncPlannerOptions{1, false});
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->remote_deletions.size(), 2U);
    EXPECT_TRUE(plan->summary.deletion_threshold_exceeded);
}

// The count includes the conflict that is named, so 3 becomes "2 other file(s)" and 1 leaves that
// part out.
TEST(ConflictNotification, NamesTheFirstConflictAndCountsTheOthers) {
    const Notification three = build_conflict_notification("p-1", "Website", "docs/a.md", 3);
    EXPECT_EQ(three.title, "Sync Conflict: Website");
    EXPECT_EQ(three.body, "Conflict detected in 'docs/a.md' and 2 other file(s). Manual resolution required.");
    EXPECT_EQ(three.kind, 0);
    EXPECT_EQ(three.priority, 2);
    EXPECT_EQ(three.project_id, "p-1");
    EXPECT_EQ(three.project_name, "Website");
    EXPECT_EQ(build_conflict_notification("p-1", "Website", "a.md", 1).body,
              "Conflict detected in 'a.md'. Manual resolution required.");
}

}  // namespace
}  // namespace quillset
