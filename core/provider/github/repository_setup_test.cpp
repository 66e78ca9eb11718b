// test-label: github
#include "core/provider/github/repository_setup.hpp"

#include <algorithm>
#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/github/repository_sentinel.hpp"
#include "testing/github_test_context.hpp"
#include "testing/result_assertions.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::error_code_of;
using testing::GitHubTestContext;
using testing::ScriptedResponse;
using testing::succeeded;

constexpr std::string_view kSetupOwner = GitHubTestContext::kOwner;
constexpr std::string_view kSetupRepo = GitHubTestContext::kRepo;
const std::string kSetupSentinel(kRepositorySentinelContent);

class RepositorySetupTest : public ::testing::Test {
protected:
    testing::FakeGitHub& github() { return context_.github(); }

    std::unique_ptr<GitHubProvider> provider() {
        auto made = context_.connected();
        github().clear_requests();
        return made;
    }

    std::string head_message() {
        const auto head = github().branch_head(kSetupOwner, kSetupRepo, "main").value();
        return github().commit(kSetupOwner, kSetupRepo, head)->message;
    }

    GitHubTestContext context_;
};

TEST_F(RepositorySetupTest, SentinelCountsOnlyAtTheRoot) {
    github().commit_files(kSetupOwner, kSetupRepo, "main", {{"docs/.quillset", kSetupSentinel}});
    auto github_provider = provider();
    EXPECT_EQ(github_provider->is_initialized(), false);

    github().commit_files(kSetupOwner, kSetupRepo, "main", {{".quillset", "any content"}});
    EXPECT_EQ(github_provider->is_initialized(), true);
}

TEST_F(RepositorySetupTest, InitializeAddsTheSentinelOnTopOfTheHeadOnce) {
    github().commit_files(kSetupOwner, kSetupRepo, "main", {{"README.md", "readme"}});
    auto github_provider = provider();
    ASSERT_TRUE(succeeded(github_provider->initialize()));
    EXPECT_EQ(head_message(), "Quillset initialize context repository");
    EXPECT_EQ(context_.files(),
              (std::map<std::string, std::string>{{".quillset", kSetupSentinel}, {"README.md", "readme"}}));
    EXPECT_EQ(github_provider->is_initialized(), true);

    // Already initialized: no repository read, nothing written.
    github().clear_requests();
    ASSERT_TRUE(succeeded(github_provider->initialize()));
    EXPECT_TRUE(github().api_requests("GET", "/repos/octo/context/git/ref").size() == 1U);
    EXPECT_TRUE(github().api_requests("POST", "").empty());
    EXPECT_EQ(github().requests().size(), 3U);
}

TEST_F(RepositorySetupTest, EmptyRepositoryIsInitializedThroughTheContentsInterface) {
    auto github_provider = provider();
    EXPECT_EQ(github_provider->is_initialized(), false);
    ASSERT_TRUE(succeeded(github_provider->initialize()));

    EXPECT_EQ(context_.files(), (std::map<std::string, std::string>{{".quillset", kSetupSentinel}}));
    EXPECT_EQ(head_message(), "Quillset initialize context repository");
    EXPECT_EQ(github().commit_count(kSetupOwner, kSetupRepo), 1U);
    EXPECT_EQ(github().api_requests("PUT", "/contents/.quillset").size(), 1U);
    EXPECT_TRUE(github().api_requests("POST", "/git/").empty());
    EXPECT_EQ(github_provider->is_initialized(), true);
}

TEST_F(RepositorySetupTest, InitializeCreatesMainBesideAnotherDefaultBranch) {
    github().add_repository("octo", "trunk", {.default_branch = "trunk"});
    const std::string trunk = github().commit_files(kSetupOwner, "trunk", "trunk", {{"code.c", "int x;"}});
    auto github_provider = context_.connected("octo/trunk");

    ASSERT_TRUE(succeeded(github_provider->initialize()));
    const auto main = github().commit(kSetupOwner, "trunk", github().branch_head(kSetupOwner, "trunk", "main").value());
    EXPECT_TRUE(main->parents.empty());
    EXPECT_EQ(github().files(kSetupOwner, "trunk", "main"), (std::map<std::string, std::string>{{".quillset", kSetupSentinel}}));
    EXPECT_EQ(github().branch_head(kSetupOwner, "trunk", "trunk"), trunk);
}

TEST_F(RepositorySetupTest, InitializeRetriesOnTheMovedHeadThenGivesUpAfterFive) {
    github().commit_files(kSetupOwner, kSetupRepo, "main", {{"README.md", "readme"}});
    github().move_branch_before_next_updates(std::string(kSetupOwner), std::string(kSetupRepo), "main", 1,
                                             {{"projects/x/AGENTS.md", "theirs"}});
    auto github_provider = provider();
    ASSERT_TRUE(succeeded(github_provider->initialize()));
    EXPECT_EQ(context_.sleeper().pauses(), (std::vector<std::chrono::nanoseconds>{50ms}));
    EXPECT_EQ(github().api_requests("POST", "/git/blobs").size(), 1U);
    EXPECT_TRUE(context_.files().contains("projects/x/AGENTS.md"));
    EXPECT_EQ(context_.files().at(".quillset"), kSetupSentinel);

    testing::GitHubTestContext contended;
    contended.github().commit_files(kSetupOwner, kSetupRepo, "main", {{"README.md", "readme"}});
    contended.github().move_branch_before_next_updates(std::string(kSetupOwner), std::string(kSetupRepo), "main", 5,
                                                       {{"projects/x/AGENTS.md", "theirs"}});
    EXPECT_EQ(error_code_of(contended.connected()->initialize()), ErrorCode::StaleRemoteError);
    EXPECT_EQ(contended.sleeper().pauses(), (std::vector<std::chrono::nanoseconds>{50ms, 100ms, 150ms, 200ms}));
    EXPECT_FALSE(contended.files().contains(".quillset"));
}

// --- health check ------------------------------------------------------------

class GitHubHealthTest : public ::testing::Test {
protected:
    ConnectionHealth check(std::optional<std::string> target = std::string(GitHubTestContext::kTarget)) {
        auto github_provider = context_.provider(std::move(target));
        auto health = github_provider->health_check();
        EXPECT_TRUE(health.has_value());
        EXPECT_FALSE(github_provider->is_connected());
        return health.value_or(ConnectionHealth{});
    }

    GitHubTestContext context_;
};

TEST_F(GitHubHealthTest, MissingTokenIsDisconnectedWithoutLatencyOrRequests) {
    ASSERT_TRUE(succeeded(context_.store().remove(kApplicationIdentifier,
                                                  github_token_account(GitHubTestContext::kConnectionId))));
    const ConnectionHealth health = check();
    EXPECT_EQ(health.state, ConnectionHealthState::Disconnected);
    EXPECT_EQ(health.message,
              "No GitHub token found in secure storage for connection '7c9e6679-7425-40de-944b-e07fc1f90ae7'");
    EXPECT_EQ(health.latency_ms, std::nullopt);
    EXPECT_TRUE(context_.github().requests().empty());
}

// Several problems at once: the first in the order token, authentication,
// rate limit, repository, push permission decides.
TEST_F(GitHubHealthTest, FindingsInTheirOrder) {
    auto& github = context_.github();
    github.add_repository("octo", "readonly", {.admin = false, .push = false, .pull = true});
    github.add_repository("octo", "adminonly", {.admin = true, .push = false, .pull = true});

    EXPECT_EQ(check().message, "Connected as GitHub user 'octocat'");
    EXPECT_EQ(check().state, ConnectionHealthState::Healthy);
    EXPECT_EQ(check("octo/adminonly").state, ConnectionHealthState::Healthy);
    for (const char* skipped : {"a/b/c", "octo"}) EXPECT_EQ(check(skipped).state, ConnectionHealthState::Healthy);
    EXPECT_EQ(check(std::nullopt).state, ConnectionHealthState::Healthy);

    const ConnectionHealth readonly = check("octo/readonly");
    EXPECT_EQ(readonly.state, ConnectionHealthState::Degraded);
    EXPECT_EQ(readonly.message, "Authenticated as 'octocat', but lacks push permission to repository 'octo/readonly'");

    const ConnectionHealth missing = check("octo/missing");
    EXPECT_EQ(missing.state, ConnectionHealthState::Degraded);
    EXPECT_EQ(missing.message, "Context repository 'octo/missing' unreachable: GitHub repository 'octo/missing' not "
                               "found or insufficient access");
    EXPECT_TRUE(missing.latency_ms.has_value());

    // The user request takes the last one.
    github.set_rate_limit(60, 1, 42);
    github.clear_requests();
    const ConnectionHealth limited = check("octo/missing");
    EXPECT_EQ(limited.state, ConnectionHealthState::Degraded);
    EXPECT_EQ(limited.message, "GitHub rate limit exceeded (0/60 remaining). Resets at timestamp 42");
    EXPECT_TRUE(github.api_requests("GET", "/repos/").empty());

    // None left: GitHub refuses the user request itself, which says nothing against the token.
    const ConnectionHealth exhausted = check("octo/missing");
    EXPECT_EQ(exhausted.state, ConnectionHealthState::Degraded);
    EXPECT_EQ(exhausted.message, "GitHub API rate limit exceeded; resets at 1970-01-01T00:00:42Z");
    github.set_rate_limit(60, 60, 42);

    github.revoke_token(GitHubTestContext::kToken);
    const ConnectionHealth refused = check("octo/missing");
    EXPECT_EQ(refused.state, ConnectionHealthState::Error);
    EXPECT_EQ(refused.message, "Authentication failed: GitHub authentication failed: invalid or expired token");
    EXPECT_TRUE(refused.latency_ms.has_value());
}

TEST_F(GitHubHealthTest, FailedRateLimitRequestIsIgnored) {
    context_.github().server().on("GET", "/api/v3/rate_limit", ScriptedResponse::json(500, R"({"message":"x"})"));
    EXPECT_EQ(check().state, ConnectionHealthState::Healthy);
    context_.github().server().on("GET", "/api/v3/rate_limit", ScriptedResponse::json(200, R"({"resources":{}})"));
    EXPECT_EQ(check().state, ConnectionHealthState::Healthy);
}

TEST_F(GitHubHealthTest, ExpiredTokenIsReportedNotRefreshed) {
    context_.github().add_refresh_token("ghr_valid", "octocat");
    const auto credentials = OAuthCredentials::create("ghu_expired", "ghr_valid", "bearer", std::nullopt, std::nullopt);
    const std::string secret = json::write_compact(credentials).value();
    context_.store_secret(secret);

    EXPECT_EQ(check().state, ConnectionHealthState::Error);
    EXPECT_TRUE(std::ranges::none_of(context_.github().requests(), [](const auto& r) { return r.method == "POST"; }));
    EXPECT_TRUE(context_.github().minted_access_tokens().empty());
    EXPECT_EQ(context_.stored_secret(), secret);
}

}  // namespace
}  // namespace quillset
