// test-label: cloud-signin
// The two services' authorization-code exchanges against their fake token endpoints on loopback.
#include <functional>

#include <gtest/gtest.h>

#include "core/provider/dropbox/dropbox_client.hpp"
#include "core/provider/google_drive/google_drive_client.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "testing/dropbox_test_context.hpp"
#include "testing/google_drive_test_context.hpp"

namespace quillset {
namespace {

using testing::FakeOAuthServer;
using testing::ScriptedResponse;

// What the test needs of either service, so both run through one table.
struct ExchangeService {
    // Also the word the client's error messages are expected to carry, so it must match their
    // spelling.
    std::string name;
    // Not owned: it points into the fixture's test context and is valid only as long as the
    // fixture.
    FakeOAuthServer* oauth;
    std::string client_id;
    // Must stay the same text as the one written into `authorize_url`, since the exchange repeats
    // the redirect URI of the authorization request.
    std::string redirect_uri;
    // The authorization page for the client id, the redirect URI and the pair.
    std::function<std::string(const PkcePair&)> authorize_url;
    // exchange_code, answering the access token or the error.
    std::function<Result<std::string>(std::string_view client_id, const std::optional<std::string>& secret,
                                      std::string_view code, std::string_view verifier, std::string_view redirect)>
        exchange;
    // The form's field names in the order they are sent, without `client_secret`, which the secret
    // test appends itself.
    std::vector<std::string> form_names;
    // The token request as it reached the service's host, headers included.
    std::function<testing::RecordedRequest()> last_token_request;
    // exchange_code of a client whose token host is not listening.
    std::function<Result<std::string>()> exchange_unanswered;
};

// Follows the consent page as a browser would and answers the code of its redirect.
std::string authorize(const ExchangeService& service, const PkcePair& pkce) {
    return testing::follow_consent(*service.oauth, service.authorize_url(pkce));
}

// Adapts either client type to the one `exchange` signature. The client is captured by value, so
// the callable does not depend on the local it was made from.
template <typename Client>
auto exchanger(Client client) {
    return [client](std::string_view id, const std::optional<std::string>& secret, std::string_view code,
                    std::string_view verifier, std::string_view redirect) -> Result<std::string> {
        // The clients' answers are reduced to the access token here, which lets one std::function
        // type serve both.
        auto answer = client.exchange_code(id, secret, code, verifier, redirect);
        if (!answer) return fail(std::move(answer.error()));
        return answer->access_token;
    };
}

// Nothing listens on port 1 of the loopback address.
constexpr const char* kDeadHost = "http://127.0.0.1:1";

// GoogleTest builds a new fixture for each test, so scripted answers and recorded requests do not
// carry over from one test to the next. Within a test they do, hence the calls to
// `clear_requests`.
class CodeExchangeTest : public ::testing::Test {
protected:
    // Builds the table that the tests loop over. Several callables capture `this`, so the entries
    // must not outlive the fixture.
    std::vector<ExchangeService> services() {
        // Both clients are locals; the lambdas below take copies, because they run after this
        // function has returned.
        const GoogleDriveClient drive = google_.client();
        const DropboxClient dropbox = dropbox_.client();
        return {
            ExchangeService{"Google", &google_.oauth(), google_.oauth().options().client_id, "http://localhost:4711/callback",
                    [this, drive](const PkcePair& pkce) {
                        return drive.authorization_url(google_.oauth().options().client_id,
                                                       "http://localhost:4711/callback", pkce);
                    },
                    exchanger(drive),
                    {"client_id", "code", "code_verifier", "grant_type", "redirect_uri"},
                    [this] { return google_.oauth().requests().back().raw; },
                    [] {
                        // Both hosts are the dead one, so whichever of them serves the token
                        // request, nothing answers.
                        return exchanger(GoogleDriveClient(kDeadHost, kDeadHost))("c", std::nullopt, "x", "v", "r");
                    }},
            ExchangeService{"Dropbox", &dropbox_.dropbox().oauth(), dropbox_.dropbox().oauth().options().client_id,
                    "http://localhost:8080/callback",
                    [this, dropbox](const PkcePair& pkce) {
                        return dropbox.build_dropbox_authorize_url(dropbox_.dropbox().oauth().options().client_id,
                                                                   "http://localhost:8080/callback", pkce);
                    },
                    exchanger(dropbox),
                    {"code", "grant_type", "client_id", "code_verifier", "redirect_uri"},
                    [this] { return dropbox_.dropbox().requests("oauth2/token").back(); },
                    [] { return exchanger(DropboxClient(kDeadHost))("c", std::nullopt, "x", "v", "r"); }},
        };
    }

    testing::GoogleDriveTestContext google_;
    testing::DropboxTestContext dropbox_;
};

// Runs the whole PKCE path: consent, an exchange with a foreign verifier, a second consent and the
// exchange that must succeed.
TEST_F(CodeExchangeTest, ACodeIsExchangedOnceWithItsVerifierAndTheFormInTheServicesOrder) {
    for (const ExchangeService& service : services()) {
        SCOPED_TRACE(service.name);
        const PkcePair pkce = generate_pkce_pair();
        const std::string code = authorize(service, pkce);
        // With an empty code the refusal below would come for the wrong reason and prove nothing
        // about the verifier.
        ASSERT_FALSE(code.empty());

        // A wrong verifier is refused and spends nothing the real one needs.
        auto refused = service.exchange(service.client_id, service.oauth->options().client_secret, code,
                                        generate_pkce_pair().code_verifier, service.redirect_uri);
        ASSERT_FALSE(refused.has_value());
        // The HTTP 400 of the token endpoint surfaces as a SecurityViolation whose message starts
        // with the service's name.
        EXPECT_EQ(refused.error().code, ErrorCode::SecurityViolation);
        EXPECT_TRUE(refused.error().message.starts_with(service.name + " OAuth token exchange failed (HTTP 400): "))
            << refused.error().message;

        // The second consent uses the same pair, so the new code belongs to the verifier sent
        // below.
        const std::string fresh = authorize(service, pkce);
        // Drops what the refused exchange left in the log, so that the count of one below covers
        // the successful exchange alone.
        service.oauth->clear_requests();
        auto token = service.exchange(service.client_id, service.oauth->options().client_secret, fresh,
                                      pkce.code_verifier, service.redirect_uri);
        ASSERT_TRUE(token.has_value()) << token.error().to_string();
        // The client must return the very token the server issued last, not merely some text.
        EXPECT_EQ(service.oauth->issued_access_tokens().back(), *token);

        // One request means that the exchange was made without a retry or a preliminary call.
        ASSERT_EQ(service.oauth->requests().size(), 1u);
        const testing::RecordedRequest sent = service.last_token_request();
        EXPECT_EQ(sent.header("User-Agent"), "Quillset/1.0 (Desktop Context Sync)");
        EXPECT_EQ(sent.header("Accept"), "application/json");
        EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
        // The client identifies itself in the form fields, not through an Authorization header.
        EXPECT_FALSE(sent.header("Authorization").has_value());
    }
}

TEST_F(CodeExchangeTest, TheSecretIsTheSixthFieldOnlyWhenConfigured) {
    for (const ExchangeService& service : services()) {
        // The `&` in `s&t` would end the field early if the client did not encode it, and the
        // comparison below would then see only `s`.
        for (const std::optional<std::string>& secret : {std::optional<std::string>{}, std::optional<std::string>{"s&t"}}) {
            SCOPED_TRACE(service.name + (secret ? " with a secret" : " without a secret"));
            service.oauth->clear_requests();
            // The made-up values need no real grant because the answer is scripted. The exchange's
            // result is ignored; only the request it sent matters, and the count of one also shows
            // that a 503 is not retried.
            service.oauth->script_token_response(ScriptedResponse::json(503, "{}"));
            (void)service.exchange("cid", secret, "c 1/", "ver", "http://localhost:1/callback");
            const auto sent = service.oauth->requests();
            ASSERT_EQ(sent.size(), 1u);
            std::vector<std::string> names;
            // Kept in order of arrival: the vectors are compared element by element, so a
            // reordered form fails as well as a missing field.
            for (const auto& [name, value] : sent[0].fields) names.push_back(name);
            std::vector<std::string> expected = service.form_names;
            if (secret) expected.push_back("client_secret");
            EXPECT_EQ(names, expected);
            // The blank and the slash must survive encoding by the client and decoding by the
            // server.
            EXPECT_EQ(sent[0].field("code"), "c 1/");
            EXPECT_EQ(sent[0].field("grant_type"), "authorization_code");
            EXPECT_EQ(sent[0].field("redirect_uri"), "http://localhost:1/callback");
            // Covers both rounds: without a secret the field must be absent, not present and
            // empty.
            EXPECT_EQ(sent[0].field("client_secret"), secret);
        }
    }
}

// Follows the stages at which an exchange can fail: the HTTP status, the parsing of the body, the
// empty token, and last a host that does not answer. Each stage has its own wording.
TEST_F(CodeExchangeTest, FailuresAreWordedPerServiceWithAnswerBodiesRedacted) {
    struct FailureCase {
        ScriptedResponse answer;
        ErrorCode code;
        std::string message;  // after the service's name; "*" stands for any text
    };
    // The 400 and 500 answers are a SecurityViolation whatever their body holds. A 200 that cannot
    // be read is a SerializationError, be it HTML, a missing `token_type` or an `expires_in` of
    // -1. A 200 that reads well but has an empty token is a ProviderError, and its message shows
    // the other members only by their kind, as in `"refresh_token":text`.
    const std::vector<FailureCase> cases = {
        {ScriptedResponse::json(400, R"({"error":"invalid_grant","access_token":"ya29.a0AfH6SMBsecretsecretsecret"})"),
         ErrorCode::SecurityViolation,
         R"( OAuth token exchange failed (HTTP 400): {"error":"invalid_grant","access_token":"[REDACTED]"})"},
        {ScriptedResponse::text(500, ""), ErrorCode::SecurityViolation, " OAuth token exchange failed (HTTP 500): "},
        {ScriptedResponse::text(200, "<html>ok</html>"), ErrorCode::SerializationError,
         " OAuth token response: *. Body: <html>ok</html>"},
        {ScriptedResponse::json(200, R"({"access_token":"sl.u.AbCdEfGhIjKlMnOpQrStUvWxYz0123456789"})"),
         ErrorCode::SerializationError, " OAuth token response: *. Body: {\"access_token\":\"[REDACTED]\"}"},
        {ScriptedResponse::json(200, R"({"access_token":"t","token_type":"bearer","expires_in":-1})"),
         ErrorCode::SerializationError, " OAuth token response: *"},
        {ScriptedResponse::json(200, R"({"access_token":"","token_type":"bearer","refresh_token":"secretsecret"})"),
         ErrorCode::ProviderError,
         R"( OAuth token response carries no access token: {"access_token":"","refresh_token":text,"token_type":text})"},
    };
    for (const ExchangeService& service : services()) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(service.name + c.message);
            service.oauth->script_token_response(c.answer);
            auto failed = service.exchange("cid", std::nullopt, "code", "verifier", service.redirect_uri);
            ASSERT_FALSE(failed.has_value());
            EXPECT_EQ(failed.error().code, c.code);
            std::string expected = service.name + c.message;
            // Parse failures put these words before the service's name, which the table cannot
            // express. For Google the pattern becomes `Failed to parse Google OAuth token
            // response: *`.
            if (c.code == ErrorCode::SerializationError) expected = "Failed to parse " + expected;
            EXPECT_TRUE(testing::matches_wildcard(expected, failed.error().message)) << failed.error().message;
            // The wildcard would also match a leaked token, so fragments of the scripted secrets
            // are searched for separately.
            EXPECT_EQ(failed.error().message.find("secretsecret"), std::string::npos);
            EXPECT_EQ(failed.error().message.find("AbCdEfGh"), std::string::npos);
        }
        // No HTTP status exists here, so the failure is a ProviderError rather than the
        // SecurityViolation of a refused exchange.
        auto unanswered = service.exchange_unanswered();
        ASSERT_FALSE(unanswered.has_value());
        EXPECT_EQ(unanswered.error().code, ErrorCode::ProviderError);
        EXPECT_TRUE(unanswered.error().message.starts_with("Failed to send " + service.name + " OAuth token request: "))
            << unanswered.error().message;
    }
}

}  // namespace
}  // namespace quillset
