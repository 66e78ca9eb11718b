// test-label: github
#include "core/provider/github/commit_pipeline.hpp"

#include <chrono>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/domain/manifest.hpp"
#include "core/provider/github/repository_sentinel.hpp"
#include "testing/github_test_context.hpp"
#include "testing/result_assertions.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::error_code_of;
using testing::error_of;
using testing::GitHubTestContext;
using testing::git_blob_sha;
using testing::ScriptedResponse;
using testing::succeeded;
using ::testing::StartsWith;

constexpr std::string_view kOwner = GitHubTestContext::kOwner;
constexpr std::string_view kRepo = GitHubTestContext::kRepo;
const std::string kSentinel(kRepositorySentinelContent);

class CommitPipelineTest : public ::testing::Test {
protected:
    testing::FakeGitHub& github() { return context_.github(); }

    // "main" with the sentinel and one file of another project.
    void seed_initialized_branch() {
        github().commit_files(kOwner, kRepo, "main",
                              {{".quillset", kSentinel}, {"projects/other/notes.md", "other project"}});
        github().clear_requests();
    }

    std::unique_ptr<GitHubProvider> provider() {
        auto made = context_.connected();
        github().clear_requests();
        return made;
    }

    std::size_t count(std::string_view method, std::string_view fragment) const {
        return context_.github().api_requests(method, fragment).size();
    }

    nlohmann::json last_tree_request() const {
        return nlohmann::json::parse(context_.github().api_requests("POST", "/git/trees").back().body);
    }

    testing::FakeGitHub::CommitInfo head_commit() {
        return github().commit(kOwner, kRepo, github().branch_head(kOwner, kRepo, "main").value()).value();
    }

    GitHubTestContext context_;
};

TEST_F(CommitPipelineTest, PublicRepositoryIsRefusedBeforeAnyBlob) {
    github().set_private(kOwner, kRepo, false);
    auto github_provider = provider();
    EXPECT_EQ(error_of(github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "x")})),
              AppError(ErrorCode::SecurityViolation,
                       "Repository 'octo/context' is public. Quillset context synchronization requires private "
                       "repositories."));
    EXPECT_EQ(error_code_of(github_provider->initialize()), ErrorCode::SecurityViolation);
    EXPECT_EQ(count("POST", ""), 0U);
    EXPECT_EQ(github().blob_count(kOwner, kRepo), 0U);
    EXPECT_TRUE(github().branches(kOwner, kRepo).empty());
}

// GitHub refuses every Git data call, writes included, in a repository without commits.
TEST_F(CommitPipelineTest, EmptyRepositoryGetsTheSentinelThroughTheContentsInterfaceFirst) {
    auto github_provider = provider();
    auto first = github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "v1")});
    ASSERT_TRUE(succeeded(first));

    const auto head = head_commit();
    EXPECT_EQ(first->new_remote_version, head.sha);
    EXPECT_EQ(head.message, "Quillset sync: p (1 changes)");
    const auto root = github().commit(kOwner, kRepo, head.parents.at(0)).value();
    EXPECT_TRUE(root.parents.empty());
    EXPECT_EQ(root.message, "Quillset initialize context repository");
    const auto put = github().api_requests("PUT", "/repos/octo/context/contents/.quillset");
    ASSERT_EQ(put.size(), 1U);
    EXPECT_EQ(nlohmann::json::parse(put[0].body),
              (nlohmann::json{{"message", "Quillset initialize context repository"},
                              {"content", "cXVpbGxzZXQtY29udGV4dC1yZXBvCnNjaGVtYV92ZXJzaW9uOiAxCg=="},
                              {"branch", "main"}}));
    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSentinel},
                                                                    {"projects/p/AGENTS.md", "v1"}}));
    // The sentinel is in place: no blob of it, and the batch's tree holds the batch alone.
    EXPECT_EQ(count("POST", "/git/blobs"), 1U);
    EXPECT_EQ(last_tree_request()["tree"].size(), 1U);
    EXPECT_EQ(count("POST", "/git/refs"), 0U);
}

TEST_F(CommitPipelineTest, MissingBranchBesideAnotherIsCreatedWithAParentlessCommit) {
    github().commit_files(kOwner, kRepo, "trunk", {{"code.c", "int x;"}});
    auto github_provider = provider();
    auto first = github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "v1")});
    ASSERT_TRUE(succeeded(first));
    const auto root = head_commit();
    EXPECT_EQ(first->new_remote_version, root.sha);
    EXPECT_TRUE(root.parents.empty());
    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSentinel},
                                                                    {"projects/p/AGENTS.md", "v1"}}));
    EXPECT_EQ(count("POST", "/git/refs"), 1U);
    EXPECT_EQ(count("POST", "/git/blobs"), 2U);
    EXPECT_EQ(count("PUT", "/contents/"), 0U);

    github().clear_requests();
    auto second = github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "v2")});
    ASSERT_TRUE(succeeded(second));
    EXPECT_EQ(count("POST", "/git/blobs"), 1U);
    EXPECT_EQ(head_commit().parents, std::vector<std::string>{root.sha});
    EXPECT_EQ(last_tree_request()["tree"].size(), 1U);
}

// Another writer makes the first commit, or creates the branch, between this
// call's read and its write: a moved branch, committed on again.
TEST_F(CommitPipelineTest, BranchThatAppearsMeanwhileIsAMovedBranch) {
    const std::vector<testing::FakeGitHub::FileEdit> theirs = {{".quillset", kSentinel},
                                                               {"projects/theirs/AGENTS.md", "their work"}};
    for (const bool empty : {true, false}) {
        GitHubTestContext context;
        auto& fake = context.github();
        if (!empty) fake.commit_files(kOwner, kRepo, "trunk", {{"code.c", "int x;"}});
        fake.move_branch_before_next_updates(std::string(kOwner), std::string(kRepo), "main", 1, theirs);

        auto outcome = context.connected()->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "mine")});
        ASSERT_TRUE(succeeded(outcome)) << empty;
        EXPECT_EQ(context.files(), (std::map<std::string, std::string>{{".quillset", kSentinel},
                                                                       {"projects/p/AGENTS.md", "mine"},
                                                                       {"projects/theirs/AGENTS.md", "their work"}}))
            << empty;
        const auto head = fake.commit(kOwner, kRepo, *outcome->new_remote_version).value();
        EXPECT_EQ(fake.commit(kOwner, kRepo, head.parents.at(0))->message, "Another writer") << empty;
    }
}

TEST_F(CommitPipelineTest, ExistingBranchWithoutSentinelGetsItInTheSameCommit) {
    github().commit_files(kOwner, kRepo, "main", {{"README.md", "readme"}});
    auto github_provider = provider();
    ASSERT_TRUE(succeeded(github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "x")})));
    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSentinel},
                                                                    {"README.md", "readme"},
                                                                    {"projects/p/AGENTS.md", "x"}}));
    EXPECT_EQ(github().commit_count(kOwner, kRepo), 2U);
}

TEST_F(CommitPipelineTest, OneCommitHoldsUploadsAndDeletionsInBatchOrder) {
    github().commit_files(kOwner, kRepo, "main", {{"projects/p/old.md", "old"}, {"projects/p/keep.md", "keep"}});
    auto github_provider = provider();
    const std::vector<ResourceChange> batch = {ResourceChange::upsert("b.md", "b"),
                                               ResourceChange::upsert("docs\\a.md", "a"),
                                               ResourceChange::deletion("old.md", "ignored-version")};
    auto outcome = github_provider->apply_changes("p", batch);
    ASSERT_TRUE(succeeded(outcome));
    EXPECT_EQ(outcome->applied_paths, (std::vector<std::string>{"b.md", "docs\\a.md", "old.md"}));
    EXPECT_TRUE(outcome->failures.empty());
    EXPECT_TRUE(outcome->all_applied);

    const nlohmann::json tree = last_tree_request();
    EXPECT_EQ(tree["base_tree"], github().commit(kOwner, kRepo, head_commit().parents.at(0))->tree);
    const nlohmann::json expected = nlohmann::json::parse(fmt::format(
        R"([{{"path":".quillset","mode":"100644","type":"blob","sha":"{}"}},
            {{"path":"projects/p/b.md","mode":"100644","type":"blob","sha":"{}"}},
            {{"path":"projects/p/docs/a.md","mode":"100644","type":"blob","sha":"{}"}},
            {{"path":"projects/p/old.md","mode":"100644","type":"blob","sha":null}}])",
        git_blob_sha(kSentinel), git_blob_sha("b"), git_blob_sha("a")));
    EXPECT_EQ(tree["tree"], expected);
    EXPECT_EQ(head_commit().message, "Quillset sync: p (3 changes)");
    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSentinel},
                                                                    {"projects/p/b.md", "b"},
                                                                    {"projects/p/docs/a.md", "a"},
                                                                    {"projects/p/keep.md", "keep"}}));
}

TEST_F(CommitPipelineTest, BadPathAnywhereInTheBatchSendsNothing) {
    auto github_provider = provider();
    const std::vector<ResourceChange> batch = {ResourceChange::upsert("fine.md", "x"),
                                               ResourceChange::deletion("docs/../../escape.md")};
    EXPECT_EQ(error_code_of(github_provider->apply_changes("p", batch)), ErrorCode::SecurityViolation);
    EXPECT_EQ(error_code_of(github_provider->apply_changes(" ", {ResourceChange::upsert("a.md", "x")})),
              ErrorCode::ValidationError);
    EXPECT_TRUE(github().requests().empty());
}

TEST_F(CommitPipelineTest, BranchMovedByAnotherWriterIsRetriedOnceWithoutNewBlobs) {
    seed_initialized_branch();
    github().move_branch_before_next_updates(std::string(kOwner), std::string(kRepo), "main", 1,
                                             {{"projects/theirs/AGENTS.md", "their work"}});
    auto github_provider = provider();

    auto outcome = github_provider->apply_changes(
        "p", {ResourceChange::upsert("AGENTS.md", "mine"), ResourceChange::upsert("notes.md", "more")});
    ASSERT_TRUE(succeeded(outcome));
    EXPECT_EQ(count("POST", "/git/blobs"), 2U);
    EXPECT_EQ(count("PATCH", "/git/refs/heads/main"), 2U);
    EXPECT_EQ(count("GET", "/git/ref/heads/main"), 2U + 1U);  // the sentinel question, then two attempts
    EXPECT_EQ(context_.sleeper().pauses(), (std::vector<std::chrono::nanoseconds>{50ms}));

    const auto head = head_commit();
    EXPECT_EQ(outcome->new_remote_version, head.sha);
    EXPECT_EQ(github().commit(kOwner, kRepo, head.parents.at(0))->message, "Another writer");
    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSentinel},
                                                                    {"projects/other/notes.md", "other project"},
                                                                    {"projects/p/AGENTS.md", "mine"},
                                                                    {"projects/p/notes.md", "more"},
                                                                    {"projects/theirs/AGENTS.md", "their work"}}));
}

TEST_F(CommitPipelineTest, FiveRefusalsEndWithTheFifthError) {
    seed_initialized_branch();
    github().move_branch_before_next_updates(std::string(kOwner), std::string(kRepo), "main", 5,
                                             {{"projects/theirs/AGENTS.md", "their work"}});
    auto github_provider = provider();

    auto outcome = github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "mine")});
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().code, ErrorCode::StaleRemoteError);
    EXPECT_THAT(outcome.error().message,
                StartsWith("Failed to update ref 'heads/main': concurrent update detected or update is not "
                           "fast-forward (HTTP 422): "));
    EXPECT_THAT(outcome.error().message, ::testing::HasSubstr("Update is not a fast forward"));
    EXPECT_EQ(count("PATCH", "/git/refs/heads/main"), 5U);
    EXPECT_EQ(count("POST", "/git/blobs"), 1U);
    EXPECT_EQ(context_.sleeper().pauses(), (std::vector<std::chrono::nanoseconds>{50ms, 100ms, 150ms, 200ms}));
    EXPECT_EQ(head_commit().message, "Another writer");
    EXPECT_FALSE(context_.files().contains("projects/p/AGENTS.md"));
}

// Only "Update is not a fast forward" says the branch moved; any other 422 is
// a validation failure that no retry mends.
TEST_F(CommitPipelineTest, ValidationFailureOfTheBranchMoveIsNotRetried) {
    seed_initialized_branch();
    const std::string body = R"({"message":"Validation Failed","documentation_url":"https://docs.github.com/rest"})";
    github().server().on("PATCH", "/api/v3/repos/octo/context/git/refs/heads/main", ScriptedResponse::json(422, body));
    auto github_provider = provider();

    EXPECT_EQ(error_of(github_provider->apply_changes("p", {ResourceChange::upsert("AGENTS.md", "mine")})),
              AppError::provider("Failed to update Git ref HTTP 422 Unprocessable Entity: " + body));
    EXPECT_EQ(count("PATCH", "/git/refs/heads/main"), 1U);
    EXPECT_TRUE(context_.sleeper().pauses().empty());
}

TEST_F(CommitPipelineTest, WriteManifestIsOneCommitOfTheManifestAlone) {
    seed_initialized_branch();
    auto manifest = CloudManifest::create("team/app", "App", "3f2c1a9e-8d7b-4c6a-9e5f-1b2d3c4e5f60");
    ASSERT_TRUE(manifest.has_value());
    auto github_provider = provider();
    ASSERT_TRUE(succeeded(github_provider->write_manifest("team/app", *manifest)));

    EXPECT_EQ(head_commit().message, "Update manifest for team/app");
    const nlohmann::json tree = last_tree_request();
    ASSERT_EQ(tree["tree"].size(), 1U);
    EXPECT_EQ(tree["tree"][0]["path"], "projects/team/app/manifest.json");
    EXPECT_EQ(context_.files().at("projects/team/app/manifest.json"), manifest->to_json().value());

    manifest->last_device_id = "not a uuid";
    github().clear_requests();
    EXPECT_EQ(error_code_of(github_provider->write_manifest("team/app", *manifest)), ErrorCode::ValidationError);
    EXPECT_TRUE(github().requests().empty());
}

TEST_F(CommitPipelineTest, DeleteResourcesCommitsTheDeletions) {
    github().commit_files(kOwner, kRepo, "main",
                          {{".quillset", kSentinel}, {"projects/p/a.md", "a"}, {"projects/p/b.md", "b"}});
    auto github_provider = provider();

    ASSERT_TRUE(succeeded(github_provider->delete_resources("p", {})));
    EXPECT_EQ(github().requests().size(), 0U);

    ASSERT_TRUE(succeeded(github_provider->delete_resources("p", {"a.md", "b.md"})));
    EXPECT_EQ(head_commit().message, "Quillset sync: p (2 changes)");
    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSentinel}}));
}

}  // namespace
}  // namespace quillset
