// test-label: github
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/uuid.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/manifest.hpp"
#include "core/provider/github/manifest_merge.hpp"
#include "core/provider/github/project_discovery.hpp"
#include "testing/github_test_context.hpp"
#include "testing/result_assertions.hpp"

namespace quillset {
namespace {

using testing::error_of;
using testing::GitHubTestContext;
using testing::git_blob_sha;
using testing::ManualClock;
using testing::ScriptedResponse;
using testing::succeeded;

constexpr std::string_view kDeviceId = "3f2c1a9e-8d7b-4c6a-9e5f-1b2d3c4e5f60";

nlohmann::json direct_edit(std::string_view blob_sha) {
    return {{"github_blob_sha", blob_sha}, {"origin", "direct_remote_edit"}};
}

class GitHubReadingTest : public ::testing::Test {
protected:
    GitHubReadingTest() { clock_.set(Timestamp::from_unix(1'767'300'000)); }

    CloudManifest manifest(std::vector<ManifestResource> resources = {}) {
        auto made = CloudManifest::create("p", "Project", kDeviceId, written_at_);
        EXPECT_TRUE(made.has_value());
        made->tracked_resources = std::move(resources);
        return *made;
    }

    ManifestResource resource(std::string_view path, std::string_view bytes,
                              std::optional<nlohmann::json> metadata = std::nullopt,
                              ContextResourceType type = ContextResourceType::file()) {
        auto made = ManifestResource::create(path, std::move(type), hash_bytes_sha256(bytes), bytes.size(),
                                             written_at_.now());
        EXPECT_TRUE(made.has_value());
        made->metadata = std::move(metadata);
        return *made;
    }

    // Puts files and the manifest straight into the repository, as another device or github.com would.
    void push(std::vector<testing::FakeGitHub::FileEdit> files, const std::optional<CloudManifest>& stored) {
        if (stored) files.emplace_back("projects/p/manifest.json", stored->to_json().value());
        context_.github().commit_files(GitHubTestContext::kOwner, GitHubTestContext::kRepo, "main", files);
        context_.github().clear_requests();
    }

    Result<std::optional<CloudManifest>> read_manifest(std::string_view key = "p") {
        auto provider = context_.connected();
        provider->use_clock(clock_);
        context_.github().clear_requests();
        return provider->read_manifest(key);
    }

    std::vector<std::string> downloaded_blobs() const {
        std::vector<std::string> shas;
        for (const auto& request : context_.github().api_requests("GET", "/git/blobs/")) {
            shas.push_back(request.path.substr(request.path.rfind('/') + 1));
        }
        return shas;
    }

    GitHubTestContext context_;
    ManualClock written_at_;
    ManualClock clock_;
};

TEST_F(GitHubReadingTest, FileWithTheRecordedBlobShaIsNotDownloaded) {
    const CloudManifest stored = manifest({resource("AGENTS.md", "# agents\n", direct_edit(git_blob_sha("# agents\n")))});
    push({{"projects/p/AGENTS.md", "# agents\n"}}, stored);

    EXPECT_EQ(read_manifest(), stored);
    // Only the manifest itself was fetched.
    EXPECT_EQ(downloaded_blobs(), std::vector<std::string>{git_blob_sha(stored.to_json().value())});
}

TEST_F(GitHubReadingTest, FileWithoutARecordedShaIsDownloadedOnEveryReadAndLeftAlone) {
    const CloudManifest stored = manifest({resource("AGENTS.md", "same")});
    push({{"projects/p/AGENTS.md", "same"}}, stored);

    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(read_manifest(), stored);
        EXPECT_THAT(downloaded_blobs(), ::testing::Contains(git_blob_sha("same")));
    }
}

TEST_F(GitHubReadingTest, FileChangedOnGitHubTakesItsNewDigestAndOnlyTheTwoKeys) {
    const CloudManifest stored =
        manifest({resource(".cursor/rules/style.mdc", "old", nlohmann::json{{"editor", "x"}, {"github_blob_sha", "0"}},
                           ContextResourceType::rule()),
                  resource("gone.md", "kept although the file is gone")});
    push({{"projects/p/.cursor/rules/style.mdc", "new content"}}, stored);

    auto read = read_manifest();
    ASSERT_TRUE(succeeded(read));
    ASSERT_TRUE(read->has_value());
    const ManifestResource& changed = (*read)->tracked_resources.at(0);
    EXPECT_EQ(changed.relative_path, ".cursor/rules/style.mdc");
    EXPECT_EQ(changed.resource_type, ContextResourceType::rule());
    EXPECT_EQ(changed.hash, hash_bytes_sha256("new content"));
    EXPECT_EQ(changed.size_bytes, 11U);
    EXPECT_EQ(changed.modified_at, clock_.now());
    EXPECT_EQ(changed.metadata, direct_edit(git_blob_sha("new content")));
    EXPECT_EQ((*read)->updated_at, clock_.now());
    EXPECT_EQ((*read)->tracked_resources.at(1), stored.tracked_resources.at(1));
}

TEST_F(GitHubReadingTest, FilesWithoutAManifestGetAMadeUpOne) {
    push({{"projects/p/AGENTS.md", "agents"},
          {"projects/p/rule", "a file named like a kind"},
          {"projects/p/docs/manifest.json", "{}"},
          {"projects/p/.git/config", "ignored"},
          {"projects/p/node_modules/x/index.js", "ignored"},
          {"projects/other/AGENTS.md", "another project"}},
         std::nullopt);

    auto read = read_manifest();
    ASSERT_TRUE(succeeded(read));
    ASSERT_TRUE(read->has_value());
    const CloudManifest& made_up = **read;
    EXPECT_EQ(made_up.project_identity, "p");
    EXPECT_EQ(made_up.project_name, std::nullopt);
    EXPECT_TRUE(uuid::parse(made_up.last_device_id).has_value());
    EXPECT_NE(made_up.last_device_id, kDeviceId);

    std::vector<std::string> paths;
    for (const auto& entry : made_up.tracked_resources) {
        paths.push_back(entry.relative_path);
        EXPECT_EQ(entry.metadata->at("origin"), "direct_remote_edit");
    }
    EXPECT_EQ(paths, (std::vector<std::string>{"AGENTS.md", "docs/manifest.json", "rule"}));
    EXPECT_EQ(made_up.tracked_resources[0].resource_type, ContextResourceType::parse("AGENTS.md").value());
    EXPECT_EQ(made_up.tracked_resources[0].metadata, direct_edit(git_blob_sha("agents")));
    EXPECT_EQ(made_up.tracked_resources[2].resource_type, ContextResourceType::rule());
}

TEST_F(GitHubReadingTest, NoManifestWithoutEligibleFiles) {
    push({{"projects/p/.git/HEAD", "ref"}, {"projects/p/build/out.txt", "x"}, {"projects/pp/AGENTS.md", "x"}},
         std::nullopt);
    EXPECT_EQ(read_manifest(), std::nullopt);
    EXPECT_TRUE(downloaded_blobs().empty());
}

TEST_F(GitHubReadingTest, FailedDownloadsOnlySkipTheirFile) {
    push({{"projects/p/AGENTS.md", "unreadable"}}, std::nullopt);
    context_.github().server().on(
        "GET", fmt::format("/api/v3/repos/octo/context/git/blobs/{}", git_blob_sha("unreadable")),
        ScriptedResponse::json(500, R"({"message":"Server Error"})"));

    auto read = read_manifest();
    ASSERT_TRUE(succeeded(read));
    ASSERT_TRUE(read->has_value());
    EXPECT_TRUE((*read)->tracked_resources.empty());
}

TEST_F(GitHubReadingTest, ManifestThatIsNotUtf8OrNotAManifestIsAnError) {
    push({{"projects/p/manifest.json", std::string("{\"x\xff\": 1}")}}, std::nullopt);
    EXPECT_EQ(error_of(read_manifest()), AppError(ErrorCode::SerializationError,
                                                  "Invalid UTF-8 in remote manifest.json: invalid utf-8 sequence "
                                                  "of 1 bytes from index 3"));

    push({{"projects/p/manifest.json", "[]"}}, std::nullopt);
    auto read = read_manifest();
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), CloudManifest::from_json("[]").error());
}

// A repository without commits (GitHub answers 409 "Git Repository is empty.")
// reads like one without the branch (404).
TEST_F(GitHubReadingTest, EmptyRepositoryOrMissingBranch) {
    for (const bool empty : {true, false}) {
        GitHubTestContext context;
        if (!empty) context.github().commit_files(GitHubTestContext::kOwner, GitHubTestContext::kRepo, "trunk",
                                                  {{"projects/p/manifest.json", "{}"}});
        auto provider = context.connected();
        EXPECT_EQ(provider->read_manifest("p"), std::nullopt) << empty;
        EXPECT_EQ(provider->discover_projects(), std::vector<std::string>{}) << empty;
        EXPECT_EQ(provider->is_initialized(), false) << empty;
        EXPECT_EQ(error_of(provider->read_resource("p", "AGENTS.md")),
                  AppError(ErrorCode::NotFound, "Git branch reference 'heads/main' not found for repo 'octo/context'"))
            << empty;
        EXPECT_EQ(context.github().api_requests("GET", "/git/ref/heads/main").size(), 4U) << empty;
    }
}

// A recursive listing GitHub cut short is listed again folder by folder:
// nothing it left out may look deleted.
TEST_F(GitHubReadingTest, TruncatedListingIsCompletedFolderByFolder) {
    std::vector<testing::FakeGitHub::FileEdit> files = {{".quillset", "x"}};
    for (int i = 0; i < 12; ++i) files.emplace_back(fmt::format("projects/aaa/f{:02}.md", i), "filler");
    files.emplace_back("projects/p/AGENTS.md", "agents");
    files.emplace_back("projects/p/docs/deep/guide.md", "guide");
    push(files, manifest({resource("AGENTS.md", "agents"), resource("docs/deep/guide.md", "guide")}));
    context_.github().set_tree_listing_limit(8);

    auto read = read_manifest();
    ASSERT_TRUE(succeeded(read));
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ((*read)->tracked_resources.size(), 2U);
    auto provider = context_.connected();
    EXPECT_EQ(provider->discover_projects(), std::vector<std::string>{"p"});
    EXPECT_EQ(provider->read_resource("p", "docs/deep/guide.md"), "guide");
    EXPECT_EQ(provider->is_initialized(), true);
}

TEST_F(GitHubReadingTest, ReadResourceFindsTheFileByItsRepositoryPath) {
    push({{"projects/p/docs/guide.md", "guide"}}, std::nullopt);
    auto provider = context_.connected();
    EXPECT_EQ(provider->read_resource("p", "docs\\guide.md"), "guide");
    EXPECT_EQ(error_of(provider->read_resource(" p ", "docs\\x.md")),
              AppError(ErrorCode::NotFound,
                       "Resource 'docs\\x.md' not found in remote repository at 'projects/p/docs/x.md'"));
    EXPECT_EQ(testing::error_code_of(provider->read_resource("p", "../x")), ErrorCode::SecurityViolation);
}

TEST(GitHubDiscoveryTest, KeysBetweenProjectsAndManifest) {
    GitTree listing;
    for (const char* path : {"projects/b/c/manifest.json", "projects/a/manifest.json", "projects//manifest.json",
                             "projects/manifest.json", "projects/a/notes.md", "projects/a/manifest.json"}) {
        listing.tree.push_back({path, "100644", "blob", "0", std::nullopt});
    }
    EXPECT_EQ(project_keys_in(listing), (std::vector<std::string>{"a", "b/c"}));
}

TEST(GitHubDiscoveryTest, DiscoversProjectsAtTheBranchHead) {
    GitHubTestContext context;
    context.github().commit_files(GitHubTestContext::kOwner, GitHubTestContext::kRepo, "main",
                                  {{".quillset", "x"},
                                   {"projects/team/app/manifest.json", "{}"},
                                   {"projects/solo/manifest.json", "{}"},
                                   {"projects/loose/AGENTS.md", "no manifest"}});
    EXPECT_EQ(context.connected()->discover_projects(), (std::vector<std::string>{"solo", "team/app"}));
}

}  // namespace
}  // namespace quillset
