// test-label: planning
#include "core/sync/classification.hpp"
#include "core/service/canonical_state.hpp"

#include <gtest/gtest.h>

#include "testing/sync_project.hpp"

namespace quillset {
namespace {

using enum CanonicalSyncStatus;
using testing::content_hash;

TEST(ClassifySyncState, FollowsTheThreeWayTable) {
    struct Row {
        const char* base;
        const char* local;
        const char* remote;
        bool pending;
        CanonicalSyncStatus expected;
    };
    const Row rows[] = {
        {nullptr, nullptr, nullptr, true, Synced},
        {nullptr, "L", nullptr, false, LocalOnly},
        {nullptr, "L", nullptr, true, LocalChanges},
        {nullptr, nullptr, "R", true, RemoteChanges},
        {nullptr, "X", "X", false, Synced},
        {nullptr, "L", "R", false, Conflict},
        {"B", "B", nullptr, false, RemoteChanges},
        {"B", "B", nullptr, true, Conflict},
        {"B", "B", "B", false, Synced},
        {"B", "B", "B", true, LocalChanges},
        {"B", "B", "R", false, RemoteChanges},
        {"B", "B", "R", true, Conflict},
        // The local side changed or is gone: a pending row changes nothing.
        {"B", nullptr, nullptr, false, Conflict},
        {"B", "L", nullptr, true, Conflict},
        {"B", nullptr, "B", false, LocalChanges},
        {"B", "L", "B", false, LocalChanges},
        {"B", "X", "X", true, Synced},
        {"B", nullptr, "R", false, Conflict},
        {"B", "L", "R", false, Conflict},
    };
    const auto hash = [](const char* h) { return h ? std::optional<std::string>(h) : std::nullopt; };
    for (const Row& row : rows) {
        EXPECT_EQ(classify_sync_state(hash(row.base), hash(row.local), hash(row.remote), row.pending, false, false),
                  row.expected)
            << (row.base ? row.base : "-") << " " << (row.local ? row.local : "-") << " "
            << (row.remote ? row.remote : "-") << " pending=" << row.pending;
    }
    // A running sync, then an offline project, decide before any hash.
    EXPECT_EQ(classify_sync_state("B", "L", "R", false, true, true), Syncing);
    EXPECT_EQ(classify_sync_state("B", "L", "R", false, false, true), Offline);
}

class CanonicalStateTest : public ::testing::Test {
protected:
    CanonicalSyncState compute(bool syncing = false, bool offline = false,
                               std::optional<std::string> error = std::nullopt) {
        auto state = compute_canonical_sync_state(p_.connection(), p_.project(), nullptr, syncing, offline,
                                                  std::nullopt, std::move(error));
        EXPECT_TRUE(state) << (state ? "" : state.error().to_string());
        return state ? std::move(*state) : CanonicalSyncState{};
    }
    CanonicalSyncStatus status_of(const CanonicalSyncState& state, std::string_view path) {
        for (const CanonicalSyncItem& item : state.items) {
            if (item.relative_path == path) return item.status;
        }
        ADD_FAILURE() << "no item " << path;
        return Error;
    }

    testing::SyncProject p_;
};

TEST_F(CanonicalStateTest, ClassifiesLocalChangesAgainstTheBase) {
    const Timestamp synced_at = p_.clock().now();
    const std::string same = p_.write("AGENTS.md", "same");
    p_.add_file_state("AGENTS.md", same, same, "rev-1", R"({"providerType":"github","remoteVersionId":"rev-1"})");
    const std::string edited = p_.write("CLAUDE.md", "edited");
    p_.add_file_state("CLAUDE.md", edited, content_hash("before"), std::nullopt, "not json");
    // A queued edit of a file that holds its base again has nothing left to push.
    const std::string queued = p_.write("GEMINI.md", "queued");
    p_.add_file_state("GEMINI.md", queued, queued);
    p_.add_pending("GEMINI.md", ChangeType::Modify, content_hash("an edit undone since"));
    p_.write(".claude/new.md", "new");
    p_.write(".claude/new-queued.md", "new");
    p_.add_pending(".claude/new-queued.md", ChangeType::Create, content_hash("new"));
    p_.add_file_state("deleted.md", content_hash("d"), content_hash("d"));
    p_.add_pending("never-synced.md", ChangeType::Delete, std::nullopt);

    const CanonicalSyncState state = compute();
    EXPECT_EQ(status_of(state, "AGENTS.md"), Synced);
    EXPECT_EQ(status_of(state, "CLAUDE.md"), LocalChanges);
    EXPECT_EQ(status_of(state, "GEMINI.md"), Synced);
    EXPECT_EQ(status_of(state, ".claude/new.md"), LocalOnly);
    EXPECT_EQ(status_of(state, ".claude/new-queued.md"), LocalChanges);
    EXPECT_EQ(status_of(state, "deleted.md"), LocalChanges);
    EXPECT_EQ(status_of(state, "never-synced.md"), Synced);
    EXPECT_EQ(state.overall_status, LocalChanges);
    EXPECT_EQ(state.pending_push_count, 3U);
    EXPECT_EQ(p_.pending_rows("GEMINI.md"), 0);
    EXPECT_EQ(state.items.front().relative_path, ".claude/new-queued.md");

    const CanonicalSyncItem& agents = state.items[2];
    ASSERT_EQ(agents.relative_path, "AGENTS.md");
    EXPECT_EQ(agents.local_hash, same);
    EXPECT_EQ(agents.remote_hash, same);
    EXPECT_EQ(agents.resource_type, ContextResourceType::file());
    ASSERT_TRUE(agents.provider_metadata);
    EXPECT_EQ(agents.provider_metadata->remote_version_id, "rev-1");
    EXPECT_EQ(agents.last_synced_at, synced_at);
    EXPECT_FALSE(state.items[3].provider_metadata);  // unreadable metadata is left out
}

TEST_F(CanonicalStateTest, FlagsWinUnlessADecisionStillFits) {
    const std::string kept = p_.write("AGENTS.md", "kept local");
    p_.decide("AGENTS.md", ReconciliationDecisionType::KeepLocalOnly, kept, std::nullopt);
    p_.write("CLAUDE.md", "other");
    p_.decide("CLAUDE.md", ReconciliationDecisionType::KeepLocalOnly, content_hash("older"), std::nullopt);

    const CanonicalSyncState paused = compute(false, true);
    EXPECT_EQ(status_of(paused, "AGENTS.md"), LocalOnly);
    EXPECT_EQ(status_of(paused, "CLAUDE.md"), Offline);
    EXPECT_EQ(paused.overall_status, Offline);
    EXPECT_EQ(compute(true, true).overall_status, Syncing);
    EXPECT_EQ(compute(true, true, "boom").overall_status, Error);
    // A queued change makes the remembered answer stale.
    p_.add_pending("AGENTS.md", ChangeType::Modify, kept);
    EXPECT_EQ(status_of(compute(), "AGENTS.md"), LocalChanges);
}

TEST_F(CanonicalStateTest, KeepRemoteOnlyHoldsWhileTheFileIsAbsentLocally) {
    const std::string remote = content_hash("remote");
    p_.add_file_state("AGENTS.md", remote, remote);
    p_.decide("AGENTS.md", ReconciliationDecisionType::KeepRemoteOnly, std::nullopt, remote);
    EXPECT_EQ(status_of(compute(), "AGENTS.md"), Synced);  // deleted locally, else local_changes
    p_.write("AGENTS.md", "local again");
    EXPECT_EQ(status_of(compute(), "AGENTS.md"), LocalChanges);
}

TEST_F(CanonicalStateTest, AnEmptyProjectIsSynced) {
    const CanonicalSyncState state = compute();
    EXPECT_TRUE(state.items.empty());
    EXPECT_EQ(state.overall_status, Synced);
    EXPECT_EQ(state.pending_push_count + state.pending_pull_count + state.conflict_count, 0U);
}

}  // namespace
}  // namespace quillset
