// test-label: github
// The GitHub client against answers shaped as GitHub's REST reference
// describes them: the primary and secondary rate limits (status, headers,
// message) and the repository list's pagination through the Link header.
#include <chrono>
#include <deque>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/provider/github/github_client.hpp"
#include "testing/fake_clock.hpp"
#include "testing/fake_github.hpp"
#include "testing/fake_http_server.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedResponse;

constexpr std::string_view kSecondary =
    "You have exceeded a secondary rate limit. Please wait a few minutes before you try again.";
constexpr std::string_view kUser = R"({"login":"octo","id":1})";

struct Header {
    std::string name;
    std::string value;
};

ScriptedResponse github_answer(int status, std::string_view message, std::vector<Header> headers) {
    ScriptedResponse response = ScriptedResponse::json(
        status, fmt::format(R"({{"message":"{}","documentation_url":"https://docs.github.com/rest"}})", message));
    for (Header& header : headers) response.headers.push_back({std::move(header.name), std::move(header.value)});
    return response;
}

std::vector<Header> window(std::string remaining) {
    return {{"X-RateLimit-Limit", "5000"}, {"X-RateLimit-Remaining", std::move(remaining)},
            {"X-RateLimit-Reset", "1767229200"}, {"X-RateLimit-Resource", "core"}};
}

std::vector<Header> with(std::vector<Header> headers, Header more) {
    headers.push_back(std::move(more));
    return headers;
}

TEST(GitHubAnswers, RateLimitsAreTheirOwnKindWithTheWaitGitHubAsksFor) {
    const ScriptedResponse user = ScriptedResponse::json(200, std::string(kUser));
    const std::string exceeded = "GitHub API rate limit exceeded; ";
    struct Case {
        const char* name;
        std::vector<ScriptedResponse> answers;
        std::size_t sends;
        std::vector<std::chrono::nanoseconds> waits;
        // Absent: the user comes back. Otherwise the message; every failure here is the rate-limit kind
        // unless `rate_limited` says otherwise.
        std::optional<std::string> message;
        bool rate_limited = true;
    };
    const std::vector<Case> cases = {
        {"primary: 403 with none remaining",
         {github_answer(403, "API rate limit exceeded for user ID 1.", window("0"))}, 1, {},
         exceeded + "resets at 2026-01-01T01:00:00Z"},
        {"primary: 429 with none remaining",
         {github_answer(429, "API rate limit exceeded for user ID 1.", window("0"))}, 1, {},
         exceeded + "resets at 2026-01-01T01:00:00Z"},
        {"secondary: 403 naming it, with Retry-After, then the user",
         {github_answer(403, kSecondary, with(window("4990"), {"Retry-After", "30"})), user}, 2, {30s}, std::nullopt},
        {"secondary: 429 naming it, with Retry-After, then the user",
         {github_answer(429, kSecondary, with(window("4990"), {"Retry-After", "2"})), user}, 2, {2s}, std::nullopt},
        {"secondary: 403 naming it, without Retry-After",
         {github_answer(403, kSecondary, window("4990"))}, 1, {}, exceeded + "retry after 60 s"},
        {"secondary: 429 naming it, no headers at all", {github_answer(429, kSecondary, {})}, 1, {},
         exceeded + "retry after 60 s"},
        {"secondary: 403 naming it, none remaining: the reset",
         {github_answer(403, kSecondary, window("0"))}, 1, {}, exceeded + "resets at 2026-01-01T01:00:00Z"},
        {"secondary: Retry-After four times: three waits, then the error",
         {github_answer(403, kSecondary, {{"Retry-After", "5"}}), github_answer(403, kSecondary, {{"Retry-After", "5"}}),
          github_answer(403, kSecondary, {{"Retry-After", "5"}}), github_answer(403, kSecondary, {{"Retry-After", "5"}})},
         4, {5s, 5s, 5s}, exceeded + "retry after 5 s"},
        {"secondary: Retry-After past a minute is not waited",
         {github_answer(403, kSecondary, {{"Retry-After", "120"}})}, 1, {}, exceeded + "retry after 120 s"},
        {"403 with Retry-After, any message", {github_answer(403, "Forbidden", {{"Retry-After", "3"}}), user}, 2, {3s},
         std::nullopt},
        {"403 refused access is not rate limiting",
         {github_answer(403, "Resource not accessible by personal access token", window("4990"))}, 1, {},
         "GitHub API returned error HTTP 403 Forbidden: *", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::FakeHttpServer server;
        std::mutex mutex;
        std::deque<ScriptedResponse> answers(c.answers.begin(), c.answers.end());
        server.on("GET", "/user", [&](const testing::RecordedRequest&) {
            std::lock_guard lock(mutex);
            ScriptedResponse next = std::move(answers.front());
            answers.pop_front();
            return next;
        });
        testing::RecordingSleeper sleeper;
        const GitHubClient client(server.base_url(), server.base_url(), &sleeper);

        auto got = client.get_user("ghp_token");
        EXPECT_EQ(server.requests().size(), c.sends);
        EXPECT_EQ(sleeper.pauses(), c.waits);
        if (!c.message) {
            ASSERT_TRUE(got.has_value()) << got.error().to_string();
            EXPECT_EQ(got->login, "octo");
            continue;
        }
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().code, ErrorCode::ProviderError);
        const std::string& message = got.error().message;
        const auto star = c.message->find('*');
        EXPECT_TRUE(star == std::string::npos ? message == *c.message : message.starts_with(c.message->substr(0, star)))
            << message;
        EXPECT_EQ(got.error().reason == ErrorReason::RateLimited, c.rate_limited);
    }
}

TEST(GitHubAnswers, TheRepositoryListFollowsLinkNextToTheLastPage) {
    testing::FakeGitHub github;
    github.add_token("ghp_token", "octo");
    for (int i = 0; i < 230; ++i) github.add_repository("octo", fmt::format("repo-{:03}", i));
    github.add_repository("someone-else", "theirs");

    auto listed = github.client().list_repositories("ghp_token");
    ASSERT_TRUE(listed.has_value()) << listed.error().to_string();
    ASSERT_EQ(listed->size(), 230U);
    EXPECT_EQ(listed->front().name, "repo-229");
    EXPECT_EQ(listed->back().name, "repo-000");
    std::vector<std::string> targets;
    for (const auto& request : github.api_requests("GET", "/user/repos")) targets.push_back(request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{"/api/v3/user/repos?type=all&sort=updated&per_page=100",
                                                 "/api/v3/user/repos?per_page=100&sort=updated&type=all&page=2",
                                                 "/api/v3/user/repos?per_page=100&sort=updated&type=all&page=3"}));
}

TEST(GitHubAnswers, ANextPageOffTheApiHostIsNotFollowed) {
    testing::FakeHttpServer server;
    ScriptedResponse first = ScriptedResponse::json(200, R"([{"id":1,"name":"a","private":true}])");
    first.headers.push_back({"Link", R"(<https://elsewhere.example/user/repos?page=2>; rel="next")"});
    server.on("GET", "/user/repos", first);
    const GitHubClient client(server.base_url(), server.base_url());

    auto listed = client.list_repositories("ghp_token");
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error().message,
              "Failed to list GitHub repositories: the next page is outside the API: "
              "https://elsewhere.example/user/repos?page=2");
    EXPECT_EQ(server.requests().size(), 1U);
}

}  // namespace
}  // namespace quillset
