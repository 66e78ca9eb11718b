// test-label: records
#include "core/domain/canonical_sync.hpp"

#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/uuid.hpp"
#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

using enum CanonicalSyncStatus;

const std::string kProject = "6f1c2b7a-8d3e-4f5a-9b6c-7d8e9f0a1b2c";

CanonicalSyncItem item(CanonicalSyncStatus status, std::optional<Timestamp> synced_at = std::nullopt) {
    static int counter = 0;
    auto made = CanonicalSyncItem::create(kProject, fmt::format("f{}.md", ++counter), ContextResourceType::file());
    EXPECT_TRUE(made.has_value());
    made->status = status;
    made->last_synced_at = synced_at;
    return *made;
}

TEST(CanonicalSyncItemTest, NewItemIsLocalOnly) {
    auto made = CanonicalSyncItem::create(kProject, ".\\a\\b.md", ContextResourceType::rule());
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->relative_path, "a/b.md");
    EXPECT_EQ(made->status, LocalOnly);
    EXPECT_FALSE(made->local_hash || made->base_hash || made->remote_hash || made->size_bytes ||
                 made->local_modified_at || made->last_synced_at || made->provider_metadata || made->error_message);
    EXPECT_EQ(CanonicalSyncItem::create("x", "a.md", ContextResourceType::file()).error().message,
              "Project ID 'x' is not a valid UUID");
    EXPECT_EQ(CanonicalSyncItem::create(kProject, "../a.md", ContextResourceType::file()).error().code,
              ErrorCode::SecurityViolation);
}

TEST(CanonicalSyncStateTest, OverallStatusPrecedence) {
    struct Case {
        std::string name;
        std::vector<CanonicalSyncStatus> items;
        bool syncing = false;
        bool offline = false;
        bool error = false;
        CanonicalSyncStatus expected;
    };
    const std::vector<Case> cases = {
        {"empty", {}, false, false, false, Synced},
        {"error beats syncing", {Conflict}, true, true, true, Error},
        {"syncing beats offline", {Conflict}, true, true, false, Syncing},
        {"offline beats conflict", {Conflict}, false, true, false, Offline},
        {"conflict beats local changes", {LocalChanges, Conflict, LocalChanges, RemoteChanges}, false, false, false,
         Conflict},
        {"local beats remote", {RemoteChanges, LocalChanges}, false, false, false, LocalChanges},
        {"remote beats local only", {LocalOnly, RemoteChanges}, false, false, false, RemoteChanges},
        {"all synced", {Synced, Synced}, false, false, false, Synced},
        {"one local only", {Synced, LocalOnly, Synced}, false, false, false, LocalOnly},
        {"item statuses syncing and error", {Syncing, Error}, false, false, false, LocalOnly},
        {"empty with offline", {}, false, true, false, Offline},
    };
    for (const auto& c : cases) {
        std::vector<CanonicalSyncItem> items;
        for (auto status : c.items) items.push_back(item(status));
        auto state = CanonicalSyncState::from_items(kProject, items, c.syncing, c.offline, std::nullopt,
                                                    c.error ? std::optional<std::string>("boom") : std::nullopt);
        ASSERT_TRUE(state.has_value()) << c.name;
        EXPECT_EQ(state->overall_status, c.expected) << c.name << ": " << to_text(state->overall_status);
        EXPECT_EQ(state->items, items) << c.name;
    }
}

TEST(CanonicalSyncStateTest, CountsAndLatestSyncTime) {
    const auto t1 = Timestamp::from_unix(100);
    const auto t2 = Timestamp::from_unix(200);
    std::vector<CanonicalSyncItem> items = {item(Conflict, t1), item(LocalChanges), item(LocalChanges, t2),
                                            item(LocalChanges), item(RemoteChanges, t1), item(Synced)};
    auto state = CanonicalSyncState::from_items(kProject, items, false, false, "github", std::nullopt);
    ASSERT_TRUE(state.has_value());
    EXPECT_EQ(state->overall_status, Conflict);
    EXPECT_EQ(state->conflict_count, 1u);
    EXPECT_EQ(state->pending_push_count, 3u);
    EXPECT_EQ(state->pending_pull_count, 1u);
    EXPECT_EQ(state->last_synced_at, t2);
    EXPECT_EQ(state->active_provider, "github");

    auto empty = CanonicalSyncState::from_items(kProject, {}, false, false, std::nullopt, std::nullopt);
    ASSERT_TRUE(empty.has_value());
    EXPECT_FALSE(empty->last_synced_at.has_value());
}

TEST(CanonicalSyncStateTest, FirstInvalidItemFailsTheWholeState) {
    std::vector<CanonicalSyncItem> items = {item(Synced), item(Synced), item(Synced)};
    items[1].remote_hash = "abc";
    items[2].local_hash = "def";
    EXPECT_EQ(CanonicalSyncState::from_items(kProject, items, false, false, std::nullopt, std::nullopt).error(),
              AppError::validation("Invalid SHA-256 hash format: 'abc'"));
    EXPECT_EQ(CanonicalSyncState::from_items("", {}, false, false, std::nullopt, std::nullopt).error().message,
              "Project ID cannot be empty");
    // A stored path only has to normalize.
    items = {item(Synced)};
    items[0].relative_path = "a\\b.md";
    EXPECT_TRUE(CanonicalSyncState::from_items(kProject, items, false, false, std::nullopt, std::nullopt));
}

TEST(NotificationTest, NewNotificationAndTheInMemoryNotifier) {
    const testing::ManualClock clock;
    const auto note = Notification::create(0, "Sync Conflict: notes", "Conflict detected in 'a.md'.", kProject,
                                           "notes", 2, clock);
    EXPECT_TRUE(uuid::parse(note.id).has_value());
    EXPECT_EQ(note.kind, 0);
    EXPECT_EQ(note.priority, 2);
    EXPECT_EQ(note.title, "Sync Conflict: notes");
    EXPECT_EQ(note.body, "Conflict detected in 'a.md'.");
    EXPECT_EQ(note.project_name, "notes");
    EXPECT_EQ(note.created_at, clock.now());

    const auto secret = Notification::create(0, "Token: Bearer abcdefghijklmnop1234", "Authorization: Bearer abcdefghijklmnop1234",
                                             std::nullopt, std::nullopt, 1, clock);
    EXPECT_EQ(secret.title, "Token: Bearer abcdefghijklmnop1234");
    EXPECT_EQ(secret.body.find("abcdefghijklmnop1234"), std::string::npos) << secret.body;
    EXPECT_NE(secret.body.find("[REDACTED]"), std::string::npos) << secret.body;

    InMemoryNotifier notifier;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 25; ++n) EXPECT_TRUE(notifier.notify(note).has_value());
        });
    }
    for (auto& thread : threads) thread.join();
    const auto kept = notifier.notifications();
    ASSERT_EQ(kept.size(), 100u);
    EXPECT_EQ(kept.front(), note);
}

}  // namespace
}  // namespace quillset
