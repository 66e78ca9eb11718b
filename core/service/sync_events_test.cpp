// test-label: sync
#include "core/service/sync_events.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

SyncConflict deleted_locally() {
    return SyncConflict{.relative_path = "AGENTS.md",
                        .base_hash = std::string(64, 'a'),
                        .local_hash = std::nullopt,
                        .remote_hash = std::string(64, 'b'),
                        .reason = ConflictKind::LocalDeletedRemoteModified,
                        .message = std::string(conflict_message(ConflictKind::LocalDeletedRemoteModified))};
}

TEST(SyncEventJsonTest, EventTypeComesFirstAndAbsentPayloadValuesAreLeftOut) {
    SyncResult result;
    result.project_id = "p1";
    result.committed_files = {"AGENTS.md", "CLAUDE.md"};
    result.deleted_files = {"GEMINI.md"};
    const std::string a(64, 'a');
    const std::string b(64, 'b');

    const std::vector<std::pair<CanonicalSyncEvent, std::string>> cases = {
        {{SyncStartedPayload{"p1", "icloud_drive"}},
         R"({"eventType":"syncStarted","payload":{"projectId":"p1","providerType":"icloud_drive"}})"},
        {{SyncCompletedPayload::of(result)},
         R"({"eventType":"syncCompleted","payload":{"projectId":"p1","committedCount":2,"deletedCount":1}})"},
        {{SyncCompletedPayload{"p1", 0, 0, "rev-7"}},
         R"({"eventType":"syncCompleted","payload":{"projectId":"p1","committedCount":0,"deletedCount":0,)"
         R"("newRemoteVersion":"rev-7"}})"},
        {{SyncConflictsPayload{"p1", {deleted_locally()}}},
         R"({"eventType":"syncConflictDetected","payload":{"projectId":"p1","conflicts":[{"relativePath":"AGENTS.md",)"
         R"("baseHash":")" + a + R"(","localHash":null,"remoteHash":")" + b +
             R"(","reason":"local_deleted_remote_modified","message":"File was deleted locally while modified remotely"}]}})"},
        {{SyncErrorPayload::of("p1", AppError(ErrorCode::ProviderError, "Remote refused", "status 503"))},
         R"({"eventType":"syncError","payload":{"projectId":"p1","errorCode":"ProviderError","errorMessage":"Remote refused"}})"},
        {{FileStatusChangedPayload{"p1", std::nullopt, CanonicalSyncStatus::Synced, CanonicalSyncStatus::Conflict}},
         R"({"eventType":"statusChanged","payload":{"projectId":"p1","oldStatus":"synced","newStatus":"conflict"}})"},
        {{SyncProgressPayload{"p1", "upload", std::nullopt, 1, 3}},
         R"({"eventType":"syncProgress","payload":{"projectId":"p1","phase":"upload","completed":1,"total":3}})"},
    };
    for (const auto& [event, expected] : cases) {
        SCOPED_TRACE(std::string(event.event_type()));
        EXPECT_EQ(event.to_json_text().value_or("<write failed>"), expected);
    }
}

TEST(SyncResultJsonTest, WritesEveryKeyInOrderWithAnAbsentVersionAsNull) {
    const SyncResult busy = SyncResult::already_syncing("p1");
    EXPECT_EQ(busy.to_json_text().value_or(""),
              R"({"projectId":"p1","status":"already_syncing","committedFiles":[],"deletedFiles":[],"conflicts":[],)"
              R"("newRemoteVersion":null,"operationsCount":0,"message":"Synchronization already in progress for this project"})");
}

}  // namespace
}  // namespace quillset
