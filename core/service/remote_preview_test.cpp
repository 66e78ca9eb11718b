// test-label: sync
#include "core/service/remote_preview.hpp"

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::error_of;
using testing::InMemoryProvider;
using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;
using Paths = std::vector<std::string>;

// A project held for review: two new remote files and one file the cloud deleted.
class ApplyRemotePreviewTest : public ::testing::Test {
protected:
    ApplyRemotePreviewTest() {
        const std::string claude = device_.write("CLAUDE.md", "claude\n");
        const std::string gemini = device_.write("GEMINI.md", "gemini\n");
        device_.add_file_state("CLAUDE.md", claude, claude, "rev-3");
        device_.add_file_state("GEMINI.md", gemini, gemini, "rev-3");
        testing::publish_remote(*store_, device_.key(),
                                {{"AGENTS.md", "agents\n"}, {".cursorrules", "rules\n"}, {"CLAUDE.md", "claude\n"}});
        auto held = device_.sync();
        EXPECT_TRUE(succeeded(held));
        store_->clear_requests();
    }

    Result<SyncResult> apply(std::optional<Paths> selection) {
        InMemoryProvider provider(store_);
        return apply_remote_preview(device_.container(), device_.project(), provider, selection);
    }

    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_, RemoteIngestPolicy::PromptAlways)};
};

TEST_F(ApplyRemotePreviewTest, WithoutASelectionEveryPendingChangeIsApplied) {
    auto result = apply(std::nullopt);
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->committed_files, (Paths{".cursorrules", "AGENTS.md"}));
    EXPECT_EQ(result->deleted_files, Paths{"GEMINI.md"});
    EXPECT_EQ(result->operations_count, 3u);
    EXPECT_EQ(result->new_remote_version, "rev-3");
    EXPECT_EQ(result->message, "Applied 3 remote preview change(s) to local disk");
    EXPECT_EQ(device_.activities().front().summary, result->message);

    EXPECT_EQ(device_.read("AGENTS.md"), "agents\n");
    EXPECT_FALSE(device_.read("GEMINI.md").has_value());
    EXPECT_FALSE(device_.file_state("GEMINI.md").has_value());
    const auto agents = device_.file_state("AGENTS.md");
    ASSERT_TRUE(agents.has_value());
    EXPECT_EQ(agents->base_hash, hash_bytes_sha256("agents\n"));
    EXPECT_EQ(agents->remote_version_id, "rev-3");
    // The preview rows of the written files became ordinary resources; the unchanged file keeps its row.
    std::map<std::string, std::optional<std::string>> rows;
    for (const ContextResource& row : device_.context_resources()) rows[row.relative_path] = row.metadata_json;
    EXPECT_EQ(rows, (std::map<std::string, std::optional<std::string>>{
                        {".cursorrules", std::nullopt},
                        {"AGENTS.md", std::nullopt},
                        {"CLAUDE.md", R"({"origin":"synced","preview":true})"}}));
    EXPECT_TRUE(testing::sent_changes(*store_).empty());
}

TEST_F(ApplyRemotePreviewTest, AFileGoneFromBothSidesIsForgottenSoItsReturnIsSentNotDeleted) {
    const std::string old = hash_bytes_sha256("old\n");
    device_.add_file_state(".cursor/rules/old.mdc", old, old, "rev-2");
    ASSERT_TRUE(succeeded(apply(std::nullopt)));
    EXPECT_FALSE(device_.file_state(".cursor/rules/old.mdc").has_value());

    device_.write(".cursor/rules/old.mdc", "old\n");
    ASSERT_TRUE(succeeded(device_.sync()));
    EXPECT_EQ(device_.read(".cursor/rules/old.mdc"), "old\n");
    const auto batch = testing::sent_changes(*store_);
    ASSERT_FALSE(batch.empty());
    EXPECT_EQ(batch[0], ResourceChange::upsert(".cursor/rules/old.mdc", "old\n"));
    EXPECT_EQ(store_->get(device_.key(), ".cursor/rules/old.mdc"), "old\n");
}

TEST_F(ApplyRemotePreviewTest, ASelectionAppliesOnlyItsPathsAndLeavesTheRestForReview) {
    auto result = apply(Paths{"AGENTS%2Emd"});
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->committed_files, Paths{"AGENTS.md"});
    EXPECT_TRUE(result->deleted_files.empty());
    EXPECT_FALSE(device_.read(".cursorrules").has_value());
    EXPECT_EQ(device_.read("GEMINI.md"), "gemini\n");
    for (const ContextResource& row : device_.context_resources()) {
        if (row.relative_path == ".cursorrules") {
            EXPECT_EQ(row.metadata_json, R"({"origin":"synced","preview":true})");
        }
    }
}

TEST_F(ApplyRemotePreviewTest, ASelectionThatDoesNotMatchThePlanChangesNothing) {
    const struct {
        Paths selection;
        AppError error;
    } cases[] = {
        {{}, AppError::validation("No files selected to apply to local disk. Explicit selection is required.")},
        {{"AGENTS.md", "AGENTS%2Emd"},
         AppError::validation("Duplicate path selected: 'AGENTS%2Emd'. Each selected path must be unique.")},
        {{"AGENTS.md", "CLAUDE.md"},
         AppError::validation("Selected path 'CLAUDE.md' does not match any pending remote update or is stale.")},
    };
    for (const auto& [selection, error] : cases) {
        EXPECT_EQ(error_of(apply(selection)), error);
    }
    EXPECT_FALSE(device_.read("AGENTS.md").has_value());
    EXPECT_EQ(device_.read("GEMINI.md"), "gemini\n");
    EXPECT_FALSE(device_.file_state("AGENTS.md").has_value());
}

TEST_F(ApplyRemotePreviewTest, ConflictsRefuseTheApplyWhateverWasSelected) {
    device_.write("AGENTS.md", "written here meanwhile\n");
    device_.write(".cursorrules", "also here\n");
    for (const std::optional<Paths>& selection : {std::optional<Paths>{}, std::optional<Paths>(Paths{})}) {
        auto result = apply(selection);
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->status, SyncActivityStatus::Conflict);
        EXPECT_EQ(result->message, "Cannot apply remote preview: conflicts detected with local changes");
        EXPECT_EQ(result->conflicts.size(), 2u);
    }
    EXPECT_EQ(device_.read("AGENTS.md"), "written here meanwhile\n");
    EXPECT_EQ(device_.read("GEMINI.md"), "gemini\n");
    EXPECT_EQ(device_.activities().front().status, SyncActivityStatus::Conflict);
    EXPECT_EQ(device_.container().notifier().notifications().back().body,
              "Conflict detected in '.cursorrules' and 1 other file(s). Manual resolution required.");
}

TEST_F(ApplyRemotePreviewTest, AProjectWithoutAFolderIsRefusedBeforeAnyProviderCall) {
    Project project = device_.project();
    project.local_path.reset();
    InMemoryProvider provider(store_);
    EXPECT_EQ(error_of(apply_remote_preview(device_.container(), project, provider, std::nullopt)),
              AppError::validation(
                  "Cannot apply remote preview: workspace has no local folder binding on this device."));
    EXPECT_TRUE(store_->requests().empty());
}

}  // namespace
}  // namespace quillset
