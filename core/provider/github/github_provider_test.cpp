// test-label: github
#include "core/provider/github/github_provider.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/common/application_identifier.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/github/remote_layout.hpp"
#include "core/provider/github/token_refresh.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "testing/github_test_context.hpp"
#include "testing/provider_conformance.hpp"
#include "testing/result_assertions.hpp"
#include "testing/scoped_env.hpp"
#include "testing/service_load.hpp"

namespace quillset {
namespace {

using testing::error_code_of;
using testing::error_of;
using testing::GitHubTestContext;
using testing::ScopedEnv;
using testing::ScriptedResponse;
using testing::succeeded;

// The context repository as the conformance suite sees it: every branch, the
// files at its head, and how many objects exist.
class FakeGitHubStore final : public testing::ProviderFixture {
public:
    explicit FakeGitHubStore(testing::ServiceLoad load = {}) { context_.github().put_under(load); }
    std::unique_ptr<StorageProvider> make_provider() override { return context_.provider(); }
    std::vector<std::string> store_state() override {
        auto& github = context_.github();
        const auto owner = GitHubTestContext::kOwner;
        const auto repo = GitHubTestContext::kRepo;
        std::vector<std::string> lines;
        for (const std::string& branch : github.branches(owner, repo)) {
            lines.push_back("branch " + branch + " " + github.branch_head(owner, repo, branch).value_or(""));
            for (const auto& [path, bytes] : github.files(owner, repo, branch)) {
                lines.push_back(path + " " + hash_bytes_sha256(bytes));
            }
        }
        lines.push_back(fmt::format("blobs {} commits {}", github.blob_count(owner, repo),
                                    github.commit_count(owner, repo)));
        return lines;
    }

private:
    GitHubTestContext context_;
};

}  // namespace
}  // namespace quillset

namespace quillset::testing {

// Also with GitHub under load: one call in ten turned away by a secondary rate limit.
INSTANTIATE_TEST_SUITE_P(
    GitHub, ProviderConformanceTest,
    ::testing::Values(conformance_case("github", ProviderContractTraits::of(ProviderType::GitHub),
                                       [] { return std::make_unique<FakeGitHubStore>(); }),
                      conformance_case("github_under_load", ProviderContractTraits::of(ProviderType::GitHub),
                                       [] { return std::make_unique<FakeGitHubStore>(ServiceLoad::throttled()); })),
    conformance_case_name);

}  // namespace quillset::testing

namespace quillset {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kAuthFailed = "GitHub authentication failed: invalid or expired token";

std::string credentials_json(const OAuthCredentials& credentials) {
    return json::write_compact(credentials).value();
}

OAuthCredentials stored_credentials(const GitHubTestContext& context) {
    auto secret = context.stored_secret();
    EXPECT_TRUE(secret.has_value());
    auto parsed = json::parse<OAuthCredentials>(secret.value_or(""));
    EXPECT_TRUE(parsed.has_value()) << secret.value_or("");
    return parsed.value_or(OAuthCredentials{});
}

// "GET /api/v3/user", "POST /login/oauth/access_token", ...
std::vector<std::string> request_lines(const testing::FakeGitHub& github) {
    std::vector<std::string> lines;
    for (const auto& request : github.requests()) lines.push_back(request.method + " " + request.path);
    return lines;
}

class GitHubConnectTest : public ::testing::Test {
protected:
    GitHubConnectTest() {
        clock_.set(Timestamp::from_unix(1'767'225'600));
        context_.github().add_refresh_token("ghr_valid", "octocat");
        // An OAuth connection whose access token GitHub no longer accepts.
        context_.store_secret(credentials_json(OAuthCredentials::create(
            "ghu_expired", "ghr_valid", "bearer", Timestamp::from_unix(1'767'000'000), "repo")));
    }

    std::unique_ptr<GitHubProvider> provider() {
        auto made = context_.provider();
        made->use_clock(clock_);
        return made;
    }

    GitHubTestContext context_;
    testing::ManualClock clock_;
};

TEST(GitHubProviderTest, ConnectValidatesOnceAndLearnsTheLogin) {
    GitHubTestContext context;
    auto provider = context.provider();
    EXPECT_EQ(provider->account_name(), std::nullopt);

    ASSERT_TRUE(succeeded(provider->connect()));
    EXPECT_TRUE(provider->is_connected());
    EXPECT_EQ(provider->account_name(), "octocat");
    EXPECT_EQ(request_lines(context.github()), std::vector<std::string>{"GET /api/v3/user"});
    EXPECT_EQ(context.github().requests()[0].header("Authorization"), "Bearer ghp_validtoken0001");

    ASSERT_TRUE(succeeded(provider->connect()));
    EXPECT_EQ(context.github().requests().size(), 1U);

    ASSERT_TRUE(succeeded(provider->disconnect()));
    EXPECT_FALSE(provider->is_connected());
    EXPECT_EQ(provider->account_name(), std::nullopt);
    EXPECT_EQ(error_of(provider->read_manifest("p")), AppError::provider("GitHub provider is not connected"));
}

TEST(GitHubProviderTest, ConnectFailuresKeepTheProviderUnconnected) {
    GitHubTestContext context;
    ASSERT_TRUE(succeeded(context.store().remove(kApplicationIdentifier, github_token_account(
                                                                           GitHubTestContext::kConnectionId))));
    auto provider = context.provider();
    EXPECT_EQ(error_of(provider->connect()),
              AppError(ErrorCode::SecurityViolation,
                       "No GitHub token found in secure storage for connection '7c9e6679-7425-40de-944b-e07fc1f90ae7'"));

    // A pasted personal access token that GitHub refuses: nothing to refresh it with.
    context.store_secret("ghp_revoked");
    EXPECT_EQ(error_of(provider->connect()), AppError::provider(std::string(kAuthFailed)));
    EXPECT_FALSE(provider->is_connected());
    EXPECT_TRUE(std::ranges::none_of(context.github().requests(), [](const auto& r) { return r.method == "POST"; }));
    EXPECT_EQ(context.stored_secret(), "ghp_revoked");
}

TEST(GitHubProviderTest, DataOperationsNeedAWellFormedTargetRepository) {
    GitHubTestContext context;
    auto without = context.connected(std::nullopt);
    EXPECT_EQ(error_of(without->read_manifest("p")),
              AppError::provider("No target repository configured for GitHub storage provider"));
    EXPECT_EQ(error_of(without->apply_changes("p", {ResourceChange::upsert("a.md", "a")})),
              AppError::provider("No target repository configured for GitHub storage provider"));

    auto malformed = context.connected("octo/context/");
    EXPECT_EQ(error_of(malformed->discover_projects()),
              AppError::validation("Invalid target repository format 'octo/context/', expected 'owner/repo'"));

    // Blanks around each part are tolerated.
    auto padded = context.connected(" octo / context ");
    EXPECT_EQ(padded->discover_projects(), std::vector<std::string>{});
}

TEST(GitHubProviderTest, TargetRepositoryParsing) {
    const auto parsed = [](std::optional<std::string> value) { return parse_github_target_repository(value); };
    EXPECT_EQ(parsed("octo/notes"), (RepositoryName{"octo", "notes"}));
    EXPECT_EQ(parsed("\u00a0octo / notes\t"), (RepositoryName{"octo", "notes"}));
    for (const char* refused : {"octo/notes/extra", "octo", "/notes", "octo/ ", "", "/"}) {
        EXPECT_EQ(error_of(parsed(refused)),
                  AppError::validation(fmt::format("Invalid target repository format '{}', expected 'owner/repo'",
                                                   refused)))
            << refused;
    }
    EXPECT_EQ(error_code_of(parsed(std::nullopt)), ErrorCode::ProviderError);
}

TEST(GitHubProviderTest, RemotePathsOfKeysAndRelativePaths) {
    EXPECT_EQ(remote_project_root(" team/app "), "projects/team/app");
    EXPECT_EQ(remote_manifest_path("p"), "projects/p/manifest.json");
    EXPECT_EQ(remote_resource_path("p", "a\\b.md"), "projects/p/a/b.md");
    EXPECT_EQ(remote_resource_path("p", "/.cursor/rules/x.mdc/"), "projects/p/.cursor/rules/x.mdc");

    for (const char* blank : {"", "   "}) {
        EXPECT_EQ(error_of(remote_manifest_path(blank)),
                  AppError::validation("Project ID / canonical identity cannot be empty"));
    }
    EXPECT_EQ(error_code_of(remote_project_root("a/../b")), ErrorCode::SecurityViolation);
    // The key's error comes before the path's.
    EXPECT_EQ(error_of(remote_resource_path(" ", "../x")),
              AppError::validation("Project ID / canonical identity cannot be empty"));
    EXPECT_EQ(error_code_of(remote_resource_path("p", "C:/x.md")), ErrorCode::SecurityViolation);
}

TEST_F(GitHubConnectTest, ExpiredTokenIsRefreshedStoredAndUsed) {
    auto github_provider = provider();
    ASSERT_TRUE(succeeded(github_provider->connect()));
    EXPECT_EQ(github_provider->account_name(), "octocat");

    EXPECT_EQ(request_lines(context_.github()),
              (std::vector<std::string>{"GET /api/v3/user", "POST /login/oauth/access_token", "GET /api/v3/user"}));
    const auto requests = context_.github().requests();
    const auto& refresh = requests[1];
    EXPECT_EQ(refresh.body, fmt::format("client_id={}&grant_type=refresh_token&refresh_token=ghr_valid",
                                        builtin_github_client_id()));
    EXPECT_EQ(refresh.header("Accept"), "application/json");
    EXPECT_EQ(refresh.header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(refresh.header("Authorization"), std::nullopt);

    const std::string minted = context_.github().minted_access_tokens().at(0);
    EXPECT_EQ(requests[2].header("Authorization"), "Bearer " + minted);
    const OAuthCredentials renewed = stored_credentials(context_);
    EXPECT_EQ(renewed.access_token, minted);
    EXPECT_THAT(renewed.refresh_token.value_or(""), ::testing::StartsWith("ghr_minted"));
    EXPECT_EQ(renewed.token_type, "bearer");
    EXPECT_EQ(renewed.expires_at, clock_.now().plus_seconds(28800));
    EXPECT_EQ(renewed.scope, "");

    // Later operations read the renewed token from the store.
    context_.github().clear_requests();
    EXPECT_EQ(github_provider->read_manifest("p"), std::nullopt);
    EXPECT_EQ(context_.github().requests().at(0).header("Authorization"), "Bearer " + minted);
}

// Whether connect renews the token is decided by how GitHub answered, never
// by the words of the message: only a refused token (401) is worth a refresh.
TEST_F(GitHubConnectTest, OnlyATokenGitHubRefusedIsRefreshed) {
    const std::string words(kAuthFailed);
    const std::vector<std::pair<ScriptedResponse, bool>> cases = {
        {ScriptedResponse::json(401, R"({"message":"Bad credentials"})"), true},
        {ScriptedResponse::json(403, R"({"message":")" + words + R"("})"), false},
        {ScriptedResponse::json(500, R"({"message":"invalid or expired token"})"), false},
        {ScriptedResponse::json(200, R"({"login":"octocat","id":"invalid or expired token"})"), false},
    };
    const std::string secret = *context_.stored_secret();
    for (const auto& [user_answer, refreshes] : cases) {
        context_.store_secret(secret);
        context_.github().add_refresh_token("ghr_valid", "octocat");
        context_.github().server().on("GET", "/api/v3/user", user_answer);
        context_.github().clear_requests();

        const auto connected = provider()->connect();
        ASSERT_FALSE(connected.has_value()) << user_answer.status;
        const std::vector<std::string> sent = request_lines(context_.github());
        if (refreshes) {
            EXPECT_EQ(connected.error(), AppError::provider(std::string(kAuthFailed)));
            EXPECT_EQ(sent, (std::vector<std::string>{"GET /api/v3/user", "POST /login/oauth/access_token",
                                                      "GET /api/v3/user"}));
            EXPECT_NE(context_.stored_secret(), secret);
        } else {
            EXPECT_THAT(connected.error().message, HasSubstr("invalid or expired token")) << user_answer.status;
            EXPECT_EQ(sent, std::vector<std::string>{"GET /api/v3/user"}) << user_answer.status;
            EXPECT_EQ(context_.stored_secret(), secret);
        }
    }
}

TEST_F(GitHubConnectTest, RefusedRefreshStoresNothingAndReportsTheValidation) {
    context_.store_secret(credentials_json(
        OAuthCredentials::create("ghu_expired", "ghr_unknown", "bearer", std::nullopt, std::nullopt)));
    const auto before = context_.stored_secret();

    auto github_provider = provider();
    EXPECT_EQ(error_of(github_provider->connect()), AppError::provider(std::string(kAuthFailed)));
    EXPECT_FALSE(github_provider->is_connected());
    EXPECT_EQ(context_.stored_secret(), before);
    // GitHub answers 200 with an error object.
    EXPECT_EQ(request_lines(context_.github()),
              (std::vector<std::string>{"GET /api/v3/user", "POST /login/oauth/access_token"}));
}

TEST_F(GitHubConnectTest, SparseRefreshAnswerKeepsTheStoredRefreshTokenAndScope) {
    context_.github().add_token("ghu_sparse", "octocat");
    for (const auto& [body, expires_at] :
         std::vector<std::pair<std::string, std::optional<Timestamp>>>{
             {R"({"access_token":"ghu_sparse"})", std::nullopt},
             // A lifetime past the last representable time stores no expiry.
             {R"({"access_token":"ghu_sparse","expires_in":18446744073709551615})", std::nullopt},
             {R"({"access_token":"ghu_sparse","expires_in":60,"token_type":"Bearer","scope":"repo,user"})",
              clock_.now().plus_seconds(60)}}) {
        context_.store_secret(credentials_json(OAuthCredentials::create(
            "ghu_expired", "ghr_valid", "bearer", Timestamp::from_unix(1'767'000'000), "repo")));
        context_.github().server().on("POST", "/login/oauth/access_token", ScriptedResponse::json(200, body));

        ASSERT_TRUE(succeeded(provider()->connect())) << body;
        const OAuthCredentials renewed = stored_credentials(context_);
        EXPECT_EQ(renewed.access_token, "ghu_sparse");
        EXPECT_EQ(renewed.refresh_token, "ghr_valid");
        EXPECT_EQ(renewed.expires_at, expires_at) << body;
        if (body.find("scope") == std::string::npos) {
            EXPECT_EQ(renewed.token_type, "bearer");
            EXPECT_EQ(renewed.scope, "repo");
        } else {
            EXPECT_EQ(renewed.token_type, "Bearer");
            EXPECT_EQ(renewed.scope, "repo,user");
        }
    }
}

TEST_F(GitHubConnectTest, RefreshFailuresAllEndInTheValidationError) {
    const std::vector<ScriptedResponse> answers = {
        ScriptedResponse::json(200, R"({"error":"bad_refresh_token"})"),
        ScriptedResponse::json(200, R"({"token_type":"bearer"})"),
        ScriptedResponse::json(200, "not json"),
        ScriptedResponse::text(500, "down"),
        ScriptedResponse::close_without_answer(),
    };
    const auto before = context_.stored_secret();
    for (const auto& refresh_answer : answers) {
        context_.github().server().on("POST", "/login/oauth/access_token", refresh_answer);
        EXPECT_EQ(error_of(provider()->connect()), AppError::provider(std::string(kAuthFailed))) << refresh_answer.body;
        EXPECT_EQ(context_.stored_secret(), before);
    }
}

TEST_F(GitHubConnectTest, RefreshUsesTheEnvironmentClientIdAsGiven) {
    const ScopedEnv client_id(std::string(kGitHubClientIdVariable), " Ov23liCustom ");
    context_.github().set_oauth_client_id(" Ov23liCustom ");
    ASSERT_TRUE(succeeded(provider()->connect()));
    EXPECT_THAT(context_.github().requests().at(1).body, ::testing::StartsWith("client_id=+Ov23liCustom+&"));
}

TEST_F(GitHubConnectTest, UnreadableOwnEntryRefreshesFromTheOlderSharedEntry) {
    // The connection's entry holds a bare token; the older shared entry holds credentials.
    context_.store_secret("ghu_expired");
    const std::string legacy = credentials_json(
        OAuthCredentials::create("ghu_other", "ghr_valid", "bearer", std::nullopt, std::nullopt));
    ASSERT_TRUE(succeeded(context_.store().store(kApplicationIdentifier, kLegacyGitHubTokenAccount, legacy)));

    ASSERT_TRUE(succeeded(provider()->connect()));
    EXPECT_EQ(stored_credentials(context_).access_token, context_.github().minted_access_tokens().at(0));
    EXPECT_EQ(context_.store().retrieve(kApplicationIdentifier, kLegacyGitHubTokenAccount).value(), legacy);
}

// Connect hides these behind the validation's error; the refresh itself names what went wrong.
TEST_F(GitHubConnectTest, RefreshNamesEachFailureAndStoresNothing) {
    const auto refresh = [this] {
        return refresh_github_token(context_.github().client(), context_.store(),
                                    GitHubTestContext::kConnectionId, clock_);
    };
    const auto answer_with = [this](ScriptedResponse response) {
        context_.github().server().on("POST", "/login/oauth/access_token", std::move(response));
    };
    const std::string no_credentials = "Cannot refresh GitHub token: No OAuth refresh credentials found";

    // A bare token in the connection's entry: only then is the older shared entry read, and it is absent.
    context_.store_secret("ghp_pasted");
    EXPECT_EQ(error_of(refresh()), AppError(ErrorCode::SecurityViolation, no_credentials));
    // An absent entry of the connection does not lead to the older one, even when that holds credentials.
    ASSERT_TRUE(succeeded(context_.store().store(
        kApplicationIdentifier, kLegacyGitHubTokenAccount,
        credentials_json(OAuthCredentials::create("ghu_old", "ghr_valid", "bearer", std::nullopt, std::nullopt)))));
    ASSERT_TRUE(succeeded(
        context_.store().remove(kApplicationIdentifier, github_token_account(GitHubTestContext::kConnectionId))));
    EXPECT_EQ(error_of(refresh()), AppError(ErrorCode::SecurityViolation, no_credentials));
    context_.store_secret(credentials_json(
        OAuthCredentials::create("ghu_expired", std::nullopt, "bearer", std::nullopt, std::nullopt)));
    EXPECT_EQ(error_of(refresh()),
              AppError(ErrorCode::SecurityViolation, "Cannot refresh GitHub token: No refresh token stored in credentials"));
    EXPECT_TRUE(context_.github().requests().empty());

    context_.store_secret(credentials_json(
        OAuthCredentials::create("ghu_expired", "ghr_valid", "bearer", std::nullopt, std::nullopt)));
    const auto before = context_.stored_secret();
    const std::vector<std::pair<ScriptedResponse, std::string>> cases = {
        {ScriptedResponse::text(500, "down \xFF"),
         "GitHub token refresh request failed with HTTP 500 Internal Server Error: down \xEF\xBF\xBD"},
        {ScriptedResponse::json(200, R"({"error":"bad_refresh_token","error_description":"The token is expired."})"),
         "GitHub token refresh failed: The token is expired."},
        {ScriptedResponse::json(201, R"({"error":"bad_refresh_token","access_token":"ghu_x"})"),
         "GitHub token refresh failed: bad_refresh_token"},
        {ScriptedResponse::json(200, R"({"token_type":"bearer"})"),
         R"(GitHub token refresh response did not contain an access_token: {"token_type":text})"},
        {ScriptedResponse::json(200, R"({"access_token":"","token_type":"bearer","refresh_token":"ghr_new"})"),
         R"(GitHub token refresh response did not contain an access_token: {"access_token":"","refresh_token":text,"token_type":text})"},
    };
    for (const auto& [response, message] : cases) {
        answer_with(response);
        EXPECT_EQ(error_of(refresh()), AppError::provider(message));
        EXPECT_EQ(context_.stored_secret(), before);
    }
    answer_with(ScriptedResponse::json(200, R"({"access_token":7})"));
    EXPECT_THAT(refresh().error().message, ::testing::StartsWith("Failed to parse GitHub token refresh response: "));
    answer_with(ScriptedResponse::close_without_answer());
    EXPECT_THAT(refresh().error().message,
                ::testing::StartsWith("Failed to reach GitHub OAuth service for token refresh: "));
    EXPECT_EQ(context_.stored_secret(), before);
}

TEST_F(GitHubConnectTest, UnreachableGitHubReportsTheValidationError) {
    auto& server = context_.github().server();
    server.on("GET", "/api/v3/user", ScriptedResponse::close_without_answer());
    server.on("POST", "/login/oauth/access_token", ScriptedResponse::close_without_answer());
    auto result = provider()->connect();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, ErrorCode::ProviderError);
    EXPECT_THAT(result.error().message, ::testing::StartsWith("Failed to reach GitHub API: "));
    EXPECT_EQ(request_lines(context_.github()),
              (std::vector<std::string>{"GET /api/v3/user", "POST /login/oauth/access_token"}));
}

}  // namespace
}  // namespace quillset
