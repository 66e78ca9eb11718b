// test-label: context
#include <algorithm>
#include <atomic>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/service/context_service.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "testing/github_test_context.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::error_of;
using testing::InMemoryProvider;
using testing::ProviderOperation;
using testing::succeeded;

class RemoteReadTest : public ::testing::Test {
protected:
    // Providers over the shared store, counting how many the container builds.
    testing::SyncDeviceOptions options(RemoteIngestPolicy policy = RemoteIngestPolicy::PromptAlways) {
        testing::SyncDeviceOptions options = testing::in_memory_device(store_, policy);
        options.provider_factory = [store = store_, built = built_](const StorageConnection& connection)
            -> Result<std::unique_ptr<StorageProvider>> {
            ++*built;
            return std::make_unique<InMemoryProvider>(store, connection.provider_type);
        };
        return options;
    }

    Result<ContextFileContent> read(testing::SyncDevice& device, std::string_view path) {
        return ContextService::read_project_context_file(device.container(), device.project_id(), path);
    }
    bool connected() const {
        return std::ranges::count(store_->operations(), ProviderOperation::Connect) > 0;
    }

    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    std::shared_ptr<std::atomic<int>> built_ = std::make_shared<std::atomic<int>>(0);
};

TEST_F(RemoteReadTest, ReadsTheDiskFirstAndTheStoreForWhatTheDiskLacks) {
    testing::SyncDevice device(options());
    device.write("AGENTS.md", "local");
    store_->put(device.key(), "AGENTS.md", "remote");
    auto local = read(device, "AGENTS.md");
    ASSERT_TRUE(succeeded(local));
    EXPECT_EQ(local->content, "local");
    EXPECT_FALSE(connected());

    const std::string large(3 * 1024 * 1024, 'r');
    store_->put(device.key(), "docs/large.md", large);
    auto remote = read(device, "docs\\large.md");
    ASSERT_TRUE(succeeded(remote));
    EXPECT_EQ(remote->relative_path, "docs/large.md");
    EXPECT_EQ(remote->canonical_path, "");
    EXPECT_EQ(remote->content, large);
    EXPECT_EQ(remote->size_bytes, large.size());
    EXPECT_EQ(remote->content_hash, hash_bytes_sha256(large));
    EXPECT_FALSE(remote->is_oversized);
    // Counted and classified as the same file in a folder would be.
    EXPECT_EQ(remote->line_count, 1u);
    EXPECT_EQ(remote->char_count, large.size());
    EXPECT_EQ(remote->resource_type, ContextResourceType::file());

    // A build path is refused by the local read, and the store is not asked.
    device.write("dist/AGENTS.md", "built");
    store_->clear_requests();
    EXPECT_EQ(error_of(read(device, "dist/AGENTS.md")),
              AppError::validation("Path 'dist/AGENTS.md' resides in a build or dependency directory"));
    EXPECT_TRUE(store_->requests().empty());
}

TEST_F(RemoteReadTest, AppPreviewAsksTheStoreFirst) {
    testing::SyncDevice device(options(RemoteIngestPolicy::AppPreviewOnly));
    device.write("AGENTS.md", "disk");
    store_->put(device.key(), "AGENTS.md", "cloud");
    EXPECT_EQ(read(device, "AGENTS.md")->content, "cloud");

    store_->script_failure({ProviderOperation::Connect, AppError(ErrorCode::IoError, "offline"), std::nullopt, 1});
    EXPECT_EQ(read(device, "AGENTS.md")->content, "disk");

    // A resource marked as preview has the same order in any project.
    device.set_ingest_policy(RemoteIngestPolicy::PromptAlways);
    device.write("CLAUDE.md", "disk");
    store_->put(device.key(), "CLAUDE.md", "cloud");
    EXPECT_EQ(read(device, "CLAUDE.md")->content, "disk");
    auto row = ContextResource::create(device.project_id(), "CLAUDE.md", ContextResourceType::file(), std::nullopt,
                                       std::nullopt, R"({"source":"sync","preview": true})");
    {
        auto lock = device.lock_db();
        ASSERT_TRUE(succeeded(ContextResourceRepository::upsert(lock.connection(), row.value())));
    }
    EXPECT_EQ(read(device, "CLAUDE.md")->content, "cloud");
    EXPECT_EQ(read(device, "AGENTS.md")->content, "disk");
}

TEST_F(RemoteReadTest, RetriesASignInFailureOnceThroughTheActiveConnection) {
    testing::SyncDevice device(options());
    store_->put(device.key(), "AGENTS.md", "remote");
    store_->script_failure(
        {ProviderOperation::Connect, AppError(ErrorCode::ProviderError, "service unavailable"), std::nullopt, 1});
    auto read_once_more = read(device, "AGENTS.md");
    ASSERT_TRUE(succeeded(read_once_more));
    EXPECT_EQ(read_once_more->content, "remote");
    EXPECT_EQ(*built_, 2);

    // Only the code or the lower-case words count: "Token" alone is no reason.
    *built_ = 0;
    store_->script_failure({ProviderOperation::ReadResource, AppError(ErrorCode::NotFound, "Token mismatch"),
                            std::nullopt, std::nullopt});
    EXPECT_EQ(error_of(read(device, "AGENTS.md")), AppError(ErrorCode::NotFound, "Token mismatch"));
    EXPECT_EQ(*built_, 1);

    // The second attempt's error is the answer; there is no third.
    *built_ = 0;
    store_->clear_failures();
    store_->script_failure({ProviderOperation::Connect, AppError(ErrorCode::SecurityViolation, "refused"),
                            std::nullopt, std::nullopt});
    EXPECT_EQ(error_of(read(device, "AGENTS.md")), AppError(ErrorCode::SecurityViolation, "refused"));
    EXPECT_EQ(*built_, 2);
}

TEST_F(RemoteReadTest, WithoutAnyConnectionAMissingFileIsNotFound) {
    testing::SyncDevice device(testing::SyncDeviceOptions{.provider_type = std::nullopt});
    Project stored = device.project();
    stored.local_path.reset();
    device.update_project(stored);
    for (std::string_view path : {"AGENTS.md", "token.md"}) {
        EXPECT_EQ(error_of(read(device, path)),
                  AppError(ErrorCode::NotFound,
                           "Context file '" + std::string(path) + "' could not be found locally or on remote"));
    }
}

TEST(RemoteReadGitHubTest, AFileOnlyInTheRepositoryIsReadThroughTheGitHubProvider) {
    testing::GitHubTestContext github;
    testing::SyncDeviceOptions options;
    options.provider_type = ProviderType::GitHub;
    options.provider_factory = [&github](const StorageConnection&) -> Result<std::unique_ptr<StorageProvider>> {
        return std::unique_ptr<StorageProvider>(github.provider());
    };
    testing::SyncDevice device(options);
    auto pushed = github.connected()->apply_changes(
        device.key(), {ResourceChange::upsert(".claude/CLAUDE.md", "from the repository\n")});
    ASSERT_TRUE(succeeded(pushed));

    auto read = ContextService::read_project_context_file(device.container(), device.project_id(), ".claude/CLAUDE.md");
    ASSERT_TRUE(succeeded(read));
    EXPECT_EQ(read->content, "from the repository\n");
    EXPECT_EQ(read->canonical_path, "");
    EXPECT_FALSE(device.read(".claude/CLAUDE.md").has_value());
}

TEST(RemoteContentTest, BinaryBytesGiveEmptyContentWithTheirHashAndSize) {
    const std::string bytes("ab\0cd", 5);
    const ContextFileContent content = remote_context_file_content("AGENTS.md", bytes);
    EXPECT_TRUE(content.is_binary);
    EXPECT_EQ(content.content, "");
    EXPECT_EQ(content.size_bytes, 5u);
    EXPECT_EQ(content.content_hash, hash_bytes_sha256(bytes));
    EXPECT_EQ(content.resource_type, ContextResourceType::file());
    EXPECT_EQ(remote_context_file_content("a.md", "caf\xe9!").content, "caf\xef\xbf\xbd!");
    const ContextFileContent rule = remote_context_file_content(".cursor/rules/style.mdc", "# Style\n\nNo tabs. \xc3\xa9\n");
    EXPECT_EQ(rule.resource_type, ContextResourceType::rule());
    EXPECT_EQ(std::pair(rule.line_count, rule.char_count), std::pair(std::uint64_t{3}, std::uint64_t{20}));

    EXPECT_EQ(metadata_has_preview_flag(std::nullopt), std::nullopt);
    EXPECT_EQ(metadata_has_preview_flag(R"({"preview":true})"), true);
    EXPECT_EQ(metadata_has_preview_flag(R"({"nested":{"preview": true}})"), true);
    EXPECT_EQ(metadata_has_preview_flag(R"({"preview":  true})"), false);
    EXPECT_EQ(metadata_has_preview_flag(R"({"preview":false})"), false);
}

}  // namespace
}  // namespace quillset
