// test-label: oauth
#include <future>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/provider/http/http_client.hpp"
#include "core/provider/oauth/loopback_listener.hpp"
#include "core/provider/oauth/pkce.hpp"
#include "testing/fake_oauth_server.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::FakeConsent;
using testing::FakeOAuthOptions;
using testing::FakeOAuthServer;
using testing::OAuthServerRequest;
using testing::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// One sign-in attempt: a listener on a port the system picks, the PKCE values,
// and the redirect URI a sign-in registers for it.
struct Attempt {
    LoopbackListener listener;
    PkcePair pkce = generate_pkce_pair();
    std::string redirect_uri = "http://localhost:" + std::to_string(listener.port()) + "/callback";

    http::FormFields authorization_query(const FakeOAuthServer& server) const {
        return {{"client_id", server.options().client_id},
                {"redirect_uri", redirect_uri},
                {"response_type", "code"},
                {"code_challenge", pkce.code_challenge},
                {"code_challenge_method", "S256"},
                {"state", pkce.state},
                {server.options().offline_parameter, "offline"}};
    }
};

Attempt start_attempt() {
    auto listener = bind_loopback_listener();
    EXPECT_TRUE(listener.has_value());
    return Attempt{std::move(*listener)};
}

http::HttpResult exchange_code(const http::HttpClient& client, const FakeOAuthServer& server, const std::string& code,
                               const std::string& verifier, const std::string& redirect_uri) {
    return client.send(http::HttpRequest::post(server.token_endpoint())
                           .form({{"client_id", server.options().client_id},
                                  {"code", code},
                                  {"code_verifier", verifier},
                                  {"grant_type", "authorization_code"},
                                  {"redirect_uri", redirect_uri}}));
}

std::string error_of(const http::HttpResult& result) {
    if (!result || result->status != 400) return "<not a 400 answer>";
    return nlohmann::json::parse(result->body).at("error").get<std::string>();
}

TEST(AuthorizationCodeFlowTest, BrowserRedirectReachesTheListenerAndTheCodeNeedsItsOwnVerifier) {
    FakeOAuthServer server(FakeOAuthOptions::google());
    const http::HttpClient browser;
    Attempt attempt = start_attempt();
    const std::uint16_t port = attempt.listener.port();
    const std::string url = server.authorization_url(attempt.authorization_query(server));
    auto wait = std::async(std::launch::async, [&attempt] {
        return wait_for_oauth_callback(std::move(attempt.listener), attempt.pkce.state, 10s);
    });

    const http::HttpResult page = browser.send(http::HttpRequest::get(url));
    ASSERT_TRUE(page.has_value()) << page.error().message;
    EXPECT_EQ(page->status, 200);
    EXPECT_THAT(page->url, StartsWith("http://localhost:" + std::to_string(port) + "/callback?code="));
    EXPECT_EQ(page->body, oauth_success_page());
    const Result<std::string> code = wait.get();
    ASSERT_TRUE(code.has_value()) << code.error().to_string();

    const auto authorize = server.requests().at(0);
    EXPECT_EQ(authorize.endpoint, OAuthServerRequest::Endpoint::Authorize);
    EXPECT_EQ(authorize.field("redirect_uri"), attempt.redirect_uri);

    const PkcePair other = generate_pkce_pair();
    EXPECT_EQ(error_of(exchange_code(browser, server, *code, other.code_verifier, attempt.redirect_uri)),
              "invalid_grant");
    EXPECT_EQ(error_of(exchange_code(browser, server, *code, attempt.pkce.code_verifier,
                                     "http://localhost:1/callback")),
              "invalid_grant");
    const http::HttpResult tokens = exchange_code(browser, server, *code, attempt.pkce.code_verifier, attempt.redirect_uri);
    ASSERT_TRUE(tokens.has_value());
    ASSERT_EQ(tokens->status, 200) << tokens->body;
    const auto answer = nlohmann::json::parse(tokens->body);
    EXPECT_EQ(answer.at("access_token"), server.issued_access_tokens().at(0));
    EXPECT_EQ(answer.at("token_type"), "Bearer");
    EXPECT_EQ(answer.at("expires_in"), 3599);
    EXPECT_TRUE(answer.contains("refresh_token"));
    // A code is good for one exchange only.
    EXPECT_EQ(error_of(exchange_code(browser, server, *code, attempt.pkce.code_verifier, attempt.redirect_uri)),
              "invalid_grant");

    std::vector<std::string> token_form_names;
    const auto requests = server.requests();
    for (const auto& [name, value] : requests.back().fields) token_form_names.push_back(name);
    EXPECT_THAT(token_form_names, ElementsAre("client_id", "code", "code_verifier", "grant_type", "redirect_uri"));
}

TEST(AuthorizationCodeFlowTest, ConsentOutcomesEndTheWaitAsTheUserChose) {
    struct Case {
        std::string name;
        FakeConsent consent;
        int browser_status;
        ErrorCode error;
        std::string message;
        // Only the case that never redirects waits its time-out out.
        std::chrono::milliseconds timeout = 30s;
    };
    const std::vector<Case> cases = {
        {"user refuses", FakeConsent::Deny, 200, ErrorCode::SecurityViolation,
         "OAuth authorization was cancelled: The user chose not to give your app access to their Dropbox account."},
        {"state changed on the way", FakeConsent::ChangeState, 400, ErrorCode::SecurityViolation,
         "OAuth state mismatch: potential CSRF attack detected"},
        {"user never consents", FakeConsent::NeverRedirect, 200, ErrorCode::ProviderError,
         "OAuth authentication timed out waiting for browser authorization", 300ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeOAuthServer server(FakeOAuthOptions::dropbox());
        server.deny_with("access_denied", "The user chose not to give your app access to their Dropbox account.");
        server.set_consent(c.consent);
        Attempt attempt = start_attempt();
        server.register_redirect_uri(attempt.redirect_uri);
        const std::string url = server.authorization_url(attempt.authorization_query(server));
        auto wait = std::async(std::launch::async, [&attempt, timeout = c.timeout] {
            return wait_for_oauth_callback(std::move(attempt.listener), attempt.pkce.state, timeout);
        });
        const http::HttpResult page = http::HttpClient().send(http::HttpRequest::get(url));
        ASSERT_TRUE(page.has_value()) << page.error().message;
        EXPECT_EQ(page->status, c.browser_status);
        const Result<std::string> outcome = wait.get();
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), AppError(c.error, c.message));
    }
}

TEST(AuthorizationCodeFlowTest, AuthorizationRequestsOutsideTheClientsRegistrationAreRefused) {
    FakeOAuthServer google(FakeOAuthOptions::google());
    FakeOAuthServer dropbox(FakeOAuthOptions::dropbox());
    http::HttpClientOptions no_redirects;
    no_redirects.max_redirects = 0;
    const http::HttpClient browser(no_redirects);
    const auto query = [](const FakeOAuthServer& server, std::string redirect_uri) {
        return http::FormFields{{"client_id", server.options().client_id}, {"redirect_uri", std::move(redirect_uri)},
                                {"response_type", "code"},
                                {"code_challenge", "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"},
                                {"code_challenge_method", "S256"},
                                {"state", "s"}};
    };
    // Where the fake sends the browser; the client does not follow.
    const auto location = [&browser](const FakeOAuthServer& server, const http::FormFields& fields) {
        browser.send(http::HttpRequest::get(server.authorization_url(fields)));
        const OAuthServerRequest answered = server.requests().back();
        if (answered.status != 302) return "status " + std::to_string(answered.status);
        return answered.location.value_or("<none>");
    };

    // Google takes any loopback port; Dropbox only the URIs registered for the app.
    EXPECT_THAT(location(google, query(google, "http://127.0.0.1:49152/x")), StartsWith("http://127.0.0.1:49152/x?code="));
    EXPECT_THAT(location(google, query(google, "http://localhost:1/callback")), HasSubstr("&state=s"));
    EXPECT_EQ(location(google, query(google, "http://evil.example/callback")), "status 400");
    EXPECT_EQ(location(google, query(google, "https://localhost:1/callback")), "status 400");
    EXPECT_THAT(location(dropbox, query(dropbox, "http://localhost:8080/callback")), HasSubstr("?code="));
    EXPECT_EQ(location(dropbox, query(dropbox, "http://localhost:8083/callback")), "status 400");
    EXPECT_EQ(location(dropbox, query(dropbox, "http://127.0.0.1:8080/callback")), "status 400");

    auto fields = query(google, "http://localhost:1/cb");
    fields[0].value = "another-client";
    EXPECT_EQ(location(google, fields), "status 400");
    fields = query(google, "http://localhost:1/cb");
    fields[4].value = "plain";
    EXPECT_EQ(location(google, fields), "http://localhost:1/cb?error=invalid_request&error_description="
                                        "code_challenge+with+code_challenge_method+S256+is+required&state=s");
    fields = query(google, "http://localhost:1/cb");
    fields[2].value = "token";
    EXPECT_EQ(location(google, fields), "http://localhost:1/cb?error=unsupported_response_type&state=s");
}

TEST(AuthorizationCodeFlowTest, TokenEndpointRefreshesChecksTheClientAndPlaysScriptedAnswers) {
    FakeOAuthOptions options = FakeOAuthOptions::dropbox();
    options.client_secret = "app-secret";
    FakeOAuthServer server(options);
    const http::HttpClient client;
    const std::string refresh = server.issue_refresh_token();
    const auto refresh_with = [&](http::FormFields fields) {
        return client.send(http::HttpRequest::post(server.token_endpoint()).form(fields));
    };

    const http::HttpResult refreshed = refresh_with({{"grant_type", "refresh_token"},
                                                     {"refresh_token", refresh},
                                                     {"client_id", options.client_id},
                                                     {"client_secret", "app-secret"}});
    ASSERT_TRUE(refreshed.has_value());
    ASSERT_EQ(refreshed->status, 200) << refreshed->body;
    const auto answer = nlohmann::json::parse(refreshed->body);
    EXPECT_EQ(answer.at("token_type"), "bearer");
    EXPECT_EQ(answer.at("uid"), "4815162342");
    EXPECT_FALSE(answer.contains("refresh_token"));

    // The client may also authenticate with HTTP Basic.
    EXPECT_EQ(client
                  .send(http::HttpRequest::post(server.token_endpoint())
                            .header("Authorization", "Basic ZmFrZWRyb3Bib3hrZXk6YXBwLXNlY3JldA==")
                            .form({{"grant_type", "refresh_token"}, {"refresh_token", refresh}}))
                  ->status,
              200);
    EXPECT_EQ(error_of(refresh_with({{"grant_type", "refresh_token"},
                                     {"refresh_token", refresh},
                                     {"client_id", options.client_id},
                                     {"client_secret", "wrong"}})),
              "invalid_client");
    EXPECT_EQ(error_of(refresh_with({{"grant_type", "password"}, {"client_id", options.client_id}})),
              "unsupported_grant_type");
    server.revoke_refresh_token(refresh);
    EXPECT_EQ(error_of(refresh_with({{"grant_type", "refresh_token"},
                                     {"refresh_token", refresh},
                                     {"client_id", options.client_id},
                                     {"client_secret", "app-secret"}})),
              "invalid_grant");

    server.script_token_response(ScriptedResponse::json(503, R"({"error":"temporarily_unavailable"})"));
    const http::HttpResult scripted = refresh_with({{"grant_type", "refresh_token"}});
    ASSERT_TRUE(scripted.has_value());
    EXPECT_EQ(scripted->status, 503);
    EXPECT_EQ(server.requests().size(), 6u);
    EXPECT_EQ(server.requests().back().field("grant_type"), "refresh_token");
}

}  // namespace
}  // namespace quillset
