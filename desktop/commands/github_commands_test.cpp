// test-label: github-commands
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/project_service.hpp"
#include "core/service/provider_service.hpp"
#include "core/service/sync_service.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/command_frame.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_github.hpp"
#include "testing/in_memory_credential_store.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandFrame;
using testing::FakeGitHub;
using testing::InMemoryCredentialStore;
using testing::RecordedRequest;
using testing::ScriptedResponse;

constexpr std::string_view kLogin = "octocat";
constexpr std::string_view kToken = "ghp_signintoken0001";

// A fresh installation whose GitHub is the fake and whose secrets live in memory.
class GitHubCommandsTest : public ::testing::Test {
protected:
    GitHubCommandsTest() : container_(make_container()), frame_(container_) {
        github_.add_token(std::string(kToken), std::string(kLogin));
    }

    CoreServiceContainer make_container() {
        auto config = AppConfig::load(dir_.path());
        if (!config) throw std::runtime_error(config.error().to_string());
        auto container = CoreServiceContainer::create(std::move(*config));
        if (!container) throw std::runtime_error(container.error().to_string());
        return std::move(*container).with_provider_services(ProviderServices{github_.client(&sleeper_), store_});
    }

    // The answer's JSON: the result, or the error value.
    json call(std::string_view name, const json& args) { return frame_.value(name, args); }

    StorageConnection add_connection(ProviderType type, std::optional<std::string> destination) {
        StorageConnection connection = StorageConnection::create(type, "someone", destination);
        auto lock = container_.db().lock();
        if (!StorageConnectionRepository::save(lock.connection(), connection)) throw std::runtime_error("save");
        if (!store_->store(kApplicationIdentifier, credential_account_name(type, connection.id), "old secret")) {
            throw std::runtime_error("store");
        }
        return connection;
    }

    std::vector<StorageConnection> connections() const {
        auto listed = container_.list_storage_connections();
        if (!listed) throw std::runtime_error(listed.error().to_string());
        return *listed;
    }

    std::optional<std::string> secret(std::string_view account) const {
        auto found = store_->retrieve(kApplicationIdentifier, account);
        return found ? *found : std::nullopt;
    }

    // The web host's token endpoint answers each poll with `poll_answer`.
    void script_polls() {
        github_.server().on("POST", "/login/oauth/access_token",
                            [this](const RecordedRequest&) { return poll_answer_; });
    }

    testing::TempDir dir_;
    FakeGitHub github_;
    testing::RecordingSleeper sleeper_;  // rate-limit waits are recorded, not slept
    std::shared_ptr<InMemoryCredentialStore> store_ = std::make_shared<InMemoryCredentialStore>();
    CoreServiceContainer container_;
    CommandFrame frame_;
    ScriptedResponse poll_answer_;
};

json error_value(ErrorCode code, std::string_view message) {
    return into_ipc_error(AppError(code, std::string(message)));
}

TEST_F(GitHubCommandsTest, PollAnswersBecomeStatusesWhateverTheirHttpStatus) {
    github_.add_token("gho_polled", std::string(kLogin));
    script_polls();
    const struct {
        int status;
        std::string body;
        json expected;  // the answer's "status", or the whole error value
    } cases[] = {
        {200, R"({"access_token":"gho_polled","token_type":"bearer","error":"authorization_pending"})",
         {{"status", "complete"}}},
        {200, R"({"access_token":"gho_polled","expires_in":28800,"refresh_token":"ghr_x"})",
         {{"status", "complete"}, {"expires_in", 28800}}},
        {400, R"({"error":"authorization_pending","error_description":"waiting"})", {{"status", "pending"}}},
        {200, "{}", {{"status", "pending"}}},
        {200, R"({"error":"slow_down","interval":10})", {{"status", "slow_down"}}},
        {200, R"({"error":"expired_token"})", {{"status", "expired"}}},
        {200, R"({"error":"access_denied"})", {{"status", "denied"}}},
        {200, R"({"error":"Access_Denied"})", {{"status", "error"}, {"message", "Access_Denied"}}},
        {200, R"({"error":"incorrect_client_credentials","error_description":"The client_id is wrong."})",
         {{"status", "error"}, {"message", "The client_id is wrong."}}},
        {200, R"({"access_token":"","token_type":"bearer"})",
         error_value(ErrorCode::ProviderError,
                     R"(GitHub token polling response carries no access token: {"access_token":"","token_type":text})")},
        {200, "<html>busy</html>",
         error_value(ErrorCode::ProviderError,
                     "Failed to parse token polling response: error decoding response body: expected value at "
                     "line 1 column 1")},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.body);
        poll_answer_ = ScriptedResponse::json(row.status, row.body);
        const json answer = call("poll_github_device_flow", {{"clientId", nullptr}, {"deviceCode", "dc-1"}});
        if (row.expected.contains("code")) {
            EXPECT_EQ(answer, row.expected);
            continue;
        }
        EXPECT_EQ(answer["status"], row.expected);
        const bool complete = row.expected["status"] == "complete";
        EXPECT_EQ(answer["connection"].is_null(), !complete);
        EXPECT_EQ(answer["user"].is_null(), !complete);
        EXPECT_EQ(answer.dump().find("gho_polled"), std::string::npos);
        EXPECT_EQ(answer.dump().find("ghr_x"), std::string::npos);
    }
    // Each completed poll replaced the connection before it.
    EXPECT_EQ(connections().size(), 1U);
}

TEST_F(GitHubCommandsTest, DeviceRequestsCarryTheClientIdAsGivenInTheirFormOrder) {
    script_polls();
    poll_answer_ = ScriptedResponse::json(200, R"({"error":"authorization_pending"})");
    call("poll_github_device_flow", {{"clientId", ""}, {"deviceCode", "a b&c"}});
    call("poll_github_device_flow", {{"clientId", " spaced "}, {"deviceCode", "d"}});
    call("start_github_device_flow", {{"clientId", " spaced "}});

    const auto requests = github_.requests();
    ASSERT_EQ(requests.size(), 3U);
    EXPECT_EQ(requests[0].body,
              "client_id=&device_code=a+b%26c&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
    EXPECT_EQ(requests[1].body.substr(0, 22), "client_id=+spaced+&dev");
    EXPECT_EQ(requests[2].path, "/login/device/code");
    EXPECT_EQ(requests[2].body, "client_id=+spaced+&scope=repo");
    for (const RecordedRequest& request : requests) {
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.header("User-Agent"), "Quillset-Desktop/0.1.0");
    }
}

TEST_F(GitHubCommandsTest, DeviceCodeFailuresNameTheOAuthService) {
    github_.server().on("POST", "/login/device/code", ScriptedResponse::json(404, R"({"error":"Not Found"})"));
    EXPECT_EQ(call("start_github_device_flow", {{"clientId", nullptr}}),
              error_value(ErrorCode::ProviderError,
                          R"(GitHub device code initiation failed with HTTP 404 Not Found: {"error":"Not Found"})"));

    // GitHub's answer reaches the page with token shapes redacted.
    github_.server().on("POST", "/login/device/code",
                        ScriptedResponse::json(500, R"({"echo":"ghp_0123456789abcdefghij0123456789abcdef"})"));
    EXPECT_EQ(call("start_github_device_flow", {{"clientId", nullptr}}),
              error_value(ErrorCode::ProviderError,
                          R"(GitHub device code initiation failed with HTTP 500 Internal Server Error: {"echo":"[REDACTED]"})"));

    github_.server().on("POST", "/login/device/code",
                        ScriptedResponse::json(200, R"({"device_code":"d","user_code":"U","expires_in":900})"));
    const json missing = call("start_github_device_flow", {{"clientId", nullptr}});
    EXPECT_EQ(missing["code"], "PROVIDER_ERROR");
    EXPECT_TRUE(missing["message"].get<std::string>().starts_with(
        "Failed to parse device code response: error decoding response body: missing field `verification_uri`"))
        << missing;

    github_.server().on("POST", "/login/device/code", ScriptedResponse::close_without_answer());
    const json unreachable = call("start_github_device_flow", {{"clientId", nullptr}});
    EXPECT_TRUE(unreachable["message"].get<std::string>().starts_with("Failed to reach GitHub OAuth service: "))
        << unreachable;
}

TEST_F(GitHubCommandsTest, TokenSignInCarriesTheNewestDestinationOverAndRetiresOlderGitHubConnections) {
    const StorageConnection oldest = add_connection(ProviderType::GitHub, "octocat/first");
    const StorageConnection newer = add_connection(ProviderType::GitHub, "octocat/second");
    const StorageConnection unlinked = add_connection(ProviderType::GitHub, std::nullopt);
    const StorageConnection drive = add_connection(ProviderType::GoogleDrive, "Quillset");
    ASSERT_TRUE(store_->store(kApplicationIdentifier, kLegacyGitHubTokenAccount, "legacy"));

    const json answer = call("authenticate_github_pat", {{"token", kToken}});
    ASSERT_FALSE(answer.contains("code")) << answer;
    EXPECT_EQ(answer["status"], json({{"status", "complete"}}));
    EXPECT_EQ(answer["user"]["login"], kLogin);
    const json& connection = answer["connection"];
    EXPECT_EQ(connection["providerType"], "github");
    EXPECT_EQ(connection["accountName"], kLogin);
    EXPECT_EQ(connection["destinationPath"], "octocat/second");
    EXPECT_EQ(connection["isActive"], true);
    EXPECT_EQ(answer.dump().find(kToken), std::string::npos);

    const auto stored = connections();
    ASSERT_EQ(stored.size(), 2U);
    EXPECT_EQ(stored[0].id, drive.id);
    EXPECT_FALSE(stored[0].is_active);
    EXPECT_EQ(stored[1].id, connection["id"].get<std::string>());
    EXPECT_TRUE(stored[1].is_active);
    // A pasted token is kept as its own text.
    EXPECT_EQ(secret(github_token_account(stored[1].id)), kToken);
    EXPECT_TRUE(secret(credential_account_name(ProviderType::GoogleDrive, drive.id)));
    for (const StorageConnection* gone : {&oldest, &newer, &unlinked}) EXPECT_FALSE(secret(github_token_account(gone->id)));
    EXPECT_FALSE(secret(kLegacyGitHubTokenAccount));
    EXPECT_EQ(store_->size(), 2U);
}

TEST_F(GitHubCommandsTest, RefusedTokenLeavesNothingBehind) {
    const StorageConnection earlier = add_connection(ProviderType::GitHub, "octocat/kept");
    const json answer = call("authenticate_github_pat", {{"token", "ghp_revoked"}});
    EXPECT_EQ(answer, error_value(ErrorCode::ProviderError, "GitHub authentication failed: invalid or expired token"));
    ASSERT_EQ(connections().size(), 1U);
    EXPECT_EQ(connections()[0].id, earlier.id);
    EXPECT_EQ(store_->size(), 1U);

    EXPECT_EQ(call("authenticate_github_pat", json::object()),
              "invalid args `token` for command `authenticate_github_pat`: command authenticate_github_pat missing "
              "required key token");
}

TEST_F(GitHubCommandsTest, DeviceSignInStoresOAuthCredentials) {
    script_polls();
    poll_answer_ = ScriptedResponse::json(200, fmt::format(R"({{"access_token":"{}","scope":"repo"}})", kToken));
    const json answer = call("poll_github_device_flow", {{"clientId", nullptr}, {"deviceCode", "dc"}});
    ASSERT_FALSE(answer.contains("code")) << answer;
    EXPECT_EQ(secret(github_token_account(answer["connection"]["id"].get<std::string>())),
              fmt::format(R"({{"accessToken":"{}","refreshToken":null,"tokenType":"Bearer","expiresAt":null,)"
                          R"("scope":null}})",
                          kToken));
}

// Without the connect lock the held sign-in would remove the other's
// connection after the other removed its own, leaving none.
TEST_F(GitHubCommandsTest, ConcurrentSignInsLeaveExactlyOneGitHubConnection) {
    script_polls();
    poll_answer_ = ScriptedResponse::json(200, fmt::format(R"({{"access_token":"{}"}})", kToken));

    std::promise<void> held;
    std::future<bridge::Answer> token_sign_in;
    SignInHooks hooks;
    hooks.after_save = [&](const StorageConnection&) {
        token_sign_in = frame_.start("authenticate_github_pat", {{"token", kToken}});
        held.set_value();
        // Long enough for the other sign-in to finish were it not kept out.
        (void)token_sign_in.wait_for(std::chrono::milliseconds(500));
    };
    std::thread device_sign_in([&] {
        auto result = poll_github_device_flow(container_, std::nullopt, "dc", hooks);
        EXPECT_TRUE(result.has_value()) << result.error().to_string();
    });
    held.get_future().wait();
    device_sign_in.join();
    const bridge::Answer second = token_sign_in.get();
    ASSERT_FALSE(second.is_error()) << second.text();

    const auto stored = connections();
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].id, json::parse(second.body())["connection"]["id"].get<std::string>());
    EXPECT_EQ(secret(github_token_account(stored[0].id)), kToken);
    EXPECT_EQ(store_->size(), 1U);
}

TEST_F(GitHubCommandsTest, ProbeAndHealthOfUnknownOrSecretlessConnections) {
    for (const char* command : {"probe_github_repository", "get_github_connection_health"}) {
        EXPECT_EQ(call(command, {{"connectionId", "nope"}}),
                  error_value(ErrorCode::NotFound, "Storage connection 'nope' not found"));
    }
    StorageConnection connection = add_connection(ProviderType::GitHub, "octocat/ctx");
    ASSERT_TRUE(store_->remove(kApplicationIdentifier, github_token_account(connection.id)));
    const json health = call("get_github_connection_health", {{"connectionId", connection.id}});
    EXPECT_EQ(health,
              json({{"state", "disconnected"},
                    {"message", fmt::format("No GitHub token found in secure storage for connection '{}'",
                                            connection.id)}}));
}

}  // namespace
}  // namespace quillset

namespace quillset {
namespace {

TEST_F(GitHubCommandsTest, DeviceSignInThroughCreatingProbingAndSyncingTheContextRepository) {
    const json code = call("start_github_device_flow", {{"clientId", nullptr}});
    ASSERT_FALSE(code.contains("code") && code.contains("message")) << code;
    EXPECT_EQ(code["expires_in"], 900);
    EXPECT_EQ(code["interval"], 5);
    const json poll = {{"clientId", nullptr}, {"deviceCode", code["device_code"]}};
    const json pending = {{"status", {{"status", "pending"}}}, {"connection", nullptr}, {"user", nullptr}};

    github_.pass_device_time(5);
    EXPECT_EQ(call("poll_github_device_flow", poll), pending);
    EXPECT_EQ(call("poll_github_device_flow", poll)["status"], json({{"status", "slow_down"}}));
    github_.approve_device_code(code["user_code"].get<std::string>(), std::string(kLogin));
    github_.pass_device_time(10);
    const json signed_in = call("poll_github_device_flow", poll);
    ASSERT_EQ(signed_in["status"], json({{"status", "complete"}})) << signed_in;
    const std::string connection_id = signed_in["connection"]["id"];
    EXPECT_EQ(signed_in["connection"]["isActive"], true);
    const auto credentials = json::parse(secret(github_token_account(connection_id)).value_or("null"));
    const std::string token = credentials["accessToken"];
    EXPECT_TRUE(token.starts_with("gho_")) << credentials;
    EXPECT_EQ(credentials["tokenType"], "Bearer");
    EXPECT_EQ(signed_in.dump().find(token), std::string::npos);

    const json repository = call("create_github_context_repository", {{"connectionId", connection_id}});
    EXPECT_EQ(repository["full_name"], "octocat/quillset-context");
    EXPECT_EQ(repository["private"], true);
    EXPECT_EQ(repository["description"], "Personal AI context store synchronized by Quillset");
    const auto posts = github_.api_requests("POST", "/user/repos");
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_EQ(posts[0].body, R"({"name":"quillset-context","private":true,)"
                             R"("description":"Personal AI context store synchronized by Quillset","auto_init":true})");
    EXPECT_EQ(container_.get_storage_connection(connection_id)->destination_path, "octocat/quillset-context");
    EXPECT_EQ(call("probe_github_repository", {{"connectionId", connection_id}}), json({{"type", "brand_new"}}));

    const auto folder = dir_.path() / "app";
    fs::create_directories(folder);
    std::ofstream(folder / "AGENTS.md") << "# Agents\n";
    auto project = ProjectService().register_project(container_.db(), container_.watcher(), folder.native(),
                                                     std::nullopt, std::nullopt);
    ASSERT_TRUE(project.has_value()) << project.error().to_string();
    auto synced = sync_project(container_, project->id);
    ASSERT_TRUE(synced.has_value()) << synced.error().to_string();
    EXPECT_EQ(call("probe_github_repository", {{"connectionId", connection_id}}),
              json({{"type", "existing_quill_set_repo"}, {"project_ids", {project->id}}}));

    const json health = call("get_github_connection_health", {{"connectionId", connection_id}});
    EXPECT_EQ(health["state"], "healthy") << health;
    EXPECT_EQ(health["message"], "Connected as GitHub user 'octocat'");
    EXPECT_TRUE(health.contains("latencyMs"));
}

TEST_F(GitHubCommandsTest, ProbeOfAContextStoreWithoutProjectsAnswersAnEmptyList) {
    const std::string id = call("authenticate_github_pat", {{"token", kToken}})["connection"]["id"];
    github_.add_repository(std::string(kLogin), "store");
    github_.commit_files(std::string(kLogin), "store", "main", {{".quillset", "{}"}, {"projects/readme.md", "x"}});
    ASSERT_TRUE(container_.select_github_repository(id, "octocat/store"));
    EXPECT_EQ(call("probe_github_repository", {{"connectionId", id}}),
              json({{"type", "existing_quill_set_repo"}, {"project_ids", json::array()}}));
}

TEST_F(GitHubCommandsTest, DeviceFlowEndsExpiredOrDeniedAndReadsRefusalsSentWith400) {
    github_.answer_device_errors_with(400);
    const json first = call("start_github_device_flow", {{"clientId", nullptr}});
    const json second = call("start_github_device_flow", {{"clientId", nullptr}});
    github_.deny_device_code(second["user_code"].get<std::string>());
    github_.pass_device_time(5);
    EXPECT_EQ(call("poll_github_device_flow", {{"deviceCode", first["device_code"]}})["status"],
              json({{"status", "pending"}}));
    EXPECT_EQ(call("poll_github_device_flow", {{"deviceCode", second["device_code"]}})["status"],
              json({{"status", "denied"}}));
    github_.pass_device_time(900);
    EXPECT_EQ(call("poll_github_device_flow", {{"deviceCode", first["device_code"]}})["status"],
              json({{"status", "expired"}}));
    EXPECT_TRUE(connections().empty());
}

TEST_F(GitHubCommandsTest, RepositoryListingAndCreationAnswers) {
    const json signed_in = call("authenticate_github_pat", {{"token", kToken}});
    const std::string id = signed_in["connection"]["id"];
    for (int i = 0; i < 105; ++i) github_.add_repository(std::string(kLogin), fmt::format("repo-{:03}", i));
    github_.add_repository("someone-else", "theirs");
    github_.commit_files(std::string(kLogin), "repo-010", "main", {{"a.md", "a"}});

    const json listed = call("list_github_repositories", {{"connectionId", id}});
    ASSERT_TRUE(listed.is_array()) << listed;
    ASSERT_EQ(listed.size(), 105U);
    EXPECT_EQ(listed[0]["name"], "repo-104");
    EXPECT_EQ(listed[1]["name"], "repo-103");
    EXPECT_EQ(listed[104]["name"], "repo-000");
    const auto pages = github_.api_requests("GET", "/user/repos");
    ASSERT_EQ(pages.size(), 2U);
    EXPECT_EQ(pages[0].target, "/api/v3/user/repos?type=all&sort=updated&per_page=100");

    github_.clear_requests();
    EXPECT_EQ(call("create_github_context_repository", {{"connectionId", id}, {"private", false}}),
              error_value(ErrorCode::SecurityViolation,
                          "Only private repositories are permitted for Quillset context synchronization"));
    EXPECT_TRUE(github_.requests().empty());

    ASSERT_FALSE(call("create_github_context_repository", {{"connectionId", id}, {"private", true}}).contains("code"));
    EXPECT_EQ(call("create_github_context_repository", {{"connectionId", id}}),
              error_value(ErrorCode::ValidationError, "Repository 'quillset-context' already exists or name is invalid"));
    EXPECT_EQ(call("create_github_context_repository", {{"connectionId", id}, {"repoName", ""}}),
              error_value(ErrorCode::ValidationError, "Repository '' already exists or name is invalid"));

    github_.revoke_token(kToken);
    const json refused = call("list_github_repositories", {{"connectionId", id}});
    EXPECT_EQ(refused["code"], "PROVIDER_ERROR");
    EXPECT_TRUE(refused["message"].get<std::string>().starts_with(
        "Failed to list GitHub repositories HTTP 401 Unauthorized: "))
        << refused;
    EXPECT_EQ(call("list_github_repositories", {{"connectionId", "unknown"}}),
              error_value(ErrorCode::SecurityViolation,
                          "No GitHub token found in secure storage for connection 'unknown'"));
}

// Outside a sync too, the waits of one command's calls come out of one minute,
// and the next command has a minute of its own: each command below meets two
// 40 s limits and waits out only the first.
TEST_F(GitHubCommandsTest, TheCallsOfOneCommandShareOneMinuteOfRateLimitWaits) {
    const json signed_in = call("authenticate_github_pat", {{"token", kToken}});
    const std::string id = signed_in["connection"]["id"];
    for (int i = 0; i < 105; ++i) github_.add_repository(std::string(kLogin), fmt::format("repo-{:03}", i));
    {
        auto lock = container_.db().lock();
        auto connection = StorageConnectionRepository::find_by_id(lock.connection(), id);
        ASSERT_TRUE(connection && *connection);
        (*connection)->destination_path = "octocat/repo-000";
        ASSERT_TRUE(StorageConnectionRepository::save(lock.connection(), **connection));
    }
    const std::string limited = "GitHub API rate limit exceeded; retry after 40 s";
    const struct {
        const char* command;
        json answer;
    } cases[] = {
        {"list_github_repositories", error_value(ErrorCode::ProviderError, limited)},  // its two pages
        {"get_github_connection_health",  // the user, then the repository
         {{"state", "degraded"}, {"message", "Context repository 'octocat/repo-000' unreachable: " + limited}}},
        {"list_github_repositories", error_value(ErrorCode::ProviderError, limited)},
    };
    std::size_t earlier_pauses = 0;
    for (const auto& one : cases) {
        SCOPED_TRACE(one.command);
        // A limit, the call after it let through, a limit.
        github_.answer_secondary_rate_limit_every_other(1, 40);
        github_.answer_secondary_rate_limit(1, 40);
        json answer = call(one.command, {{"connectionId", id}});
        if (answer.is_object()) answer.erase("latencyMs");
        EXPECT_EQ(answer, one.answer);
        const auto pauses = sleeper_.pauses();
        ASSERT_EQ(pauses.size(), earlier_pauses + 1);
        EXPECT_EQ(pauses.back(), std::chrono::seconds(40));
        earlier_pauses = pauses.size();
    }
}

}  // namespace
}  // namespace quillset
