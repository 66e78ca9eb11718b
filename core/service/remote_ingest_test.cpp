// test-label: sync
#include "core/service/remote_ingest.hpp"

#include <map>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::InMemoryProvider;
using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;
using Paths = std::vector<std::string>;

class RemoteIngestTest : public ::testing::Test {
protected:
    Result<SyncResult> ingest() {
        InMemoryProvider provider(store_);
        return ingest_remote_preview_only(device_.container(), device_.project(), provider);
    }
    // Path -> (kind, hash, size, metadata) of every indexed resource.
    std::map<std::string, std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>,
                                     std::optional<std::string>>>
    index() {
        std::map<std::string, std::tuple<std::string, std::optional<std::string>, std::optional<std::int64_t>,
                                         std::optional<std::string>>>
            rows;
        for (const ContextResource& row : device_.context_resources()) {
            rows[row.relative_path] = {row.resource_type.to_text(), row.content_hash, row.size_bytes, row.metadata_json};
        }
        return rows;
    }

    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_, RemoteIngestPolicy::AppPreviewOnly)};
};

TEST_F(RemoteIngestTest, RecordsIncomingChangesInTheIndexOnlyEvenBesideAConflict) {
    // CLAUDE.md changed in the cloud, GEMINI.md was deleted there, AGENTS.md is
    // new (listed as a rule), NOTES.md changed on both sides.
    const std::string claude = device_.write("CLAUDE.md", "claude\n");
    const std::string gemini = device_.write("GEMINI.md", "gemini\n");
    device_.write("NOTES.md", "mine\n");
    device_.add_file_state("CLAUDE.md", claude, claude, "rev-1");
    device_.add_file_state("GEMINI.md", gemini, gemini, "rev-1");
    device_.add_file_state("NOTES.md", hash_bytes_sha256("base\n"), hash_bytes_sha256("base\n"), "rev-1");
    device_.add_pending("CLAUDE.md", ChangeType::Modify, claude);
    device_.add_pending("GEMINI.md", ChangeType::Modify, gemini);
    CloudManifest manifest = testing::publish_remote(
        *store_, device_.key(), {{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude v2\n"}, {"NOTES.md", "theirs\n"}});
    manifest.tracked_resources.front().resource_type = ContextResourceType::rule();
    ASSERT_TRUE(succeeded(store_->put_manifest(device_.key(), manifest)));
    {
        auto lock = device_.lock_db();
        auto row = ContextResource::create(device_.project_id(), "GEMINI.md", ContextResourceType::file(), gemini, 7,
                                           std::nullopt);
        ASSERT_TRUE(succeeded(row));
        ASSERT_TRUE(succeeded(ContextResourceRepository::upsert(lock.connection(), *row)));
    }
    const auto folder = device_.files();
    store_->clear_requests();

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        auto result = ingest();
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->status, SyncActivityStatus::Success);
        EXPECT_EQ(result->committed_files, (Paths{"AGENTS.md", "CLAUDE.md"}));
        EXPECT_TRUE(result->deleted_files.empty());
        EXPECT_TRUE(result->conflicts.empty());
        EXPECT_EQ(result->new_remote_version, "rev-1");
        EXPECT_EQ(result->operations_count, 0u);
        EXPECT_EQ(result->message, "Ingested 2 change(s) into App Preview Mode (local disk untouched)");
        EXPECT_EQ(device_.activities().front().summary, result->message);

        // One row per path, updated in place by the second round.
        const std::string marker = R"({"origin":"cloud_preview","preview":true})";
        EXPECT_EQ(index(), (decltype(index()){
                               {"AGENTS.md", {"rule", hash_bytes_sha256("agents\n"), 7, marker}},
                               {"CLAUDE.md", {"file", hash_bytes_sha256("claude v2\n"), 10, marker}},
                           }));
        EXPECT_EQ(device_.files(), folder);
        EXPECT_TRUE(device_.pending().empty());
        EXPECT_EQ(store_->operations(),
                  (std::vector<testing::ProviderOperation>{testing::ProviderOperation::Connect,
                                                           testing::ProviderOperation::ReadManifest}));
        store_->clear_requests();
    }
    // The bases stay as they were: the folder still holds the old versions.
    EXPECT_EQ(device_.file_state("CLAUDE.md")->base_hash, claude);
    EXPECT_TRUE(device_.events().events().empty());
}

TEST_F(RemoteIngestTest, NothingPendingStillRecordsItsActivity) {
    auto result = ingest();
    ASSERT_TRUE(succeeded(result));
    EXPECT_TRUE(result->committed_files.empty());
    EXPECT_EQ(result->new_remote_version, std::nullopt);
    EXPECT_EQ(result->message, "Ingested 0 change(s) into App Preview Mode (local disk untouched)");
    ASSERT_EQ(device_.activities().size(), 1u);
    EXPECT_EQ(device_.activities().front().summary, result->message);
}

TEST_F(RemoteIngestTest, AProviderFailureEndsTheIngestBeforeAnyRow) {
    testing::publish_remote(*store_, device_.key(), {{"AGENTS.md", "agents\n"}});
    store_->script_failure({testing::ProviderOperation::ReadManifest, AppError(ErrorCode::ProviderError, "down")});
    auto result = ingest();
    EXPECT_EQ(testing::error_of(result), AppError(ErrorCode::ProviderError, "down"));
    EXPECT_TRUE(device_.context_resources().empty());
    EXPECT_TRUE(device_.activities().empty());
}

}  // namespace
}  // namespace quillset
