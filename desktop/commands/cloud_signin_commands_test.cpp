// test-label: cloud-signin
// The Google Drive and Dropbox sign-in commands by name, over a real SQLite
// database and the fake services on loopback.
#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/application_identifier.hpp"
#include "core/service/cloud_signin.hpp"
#include "testing/cloud_signin_fixture.hpp"
#include "testing/scoped_env.hpp"

namespace quillset {
namespace {

using nlohmann::json;
using testing::FakeOAuthServer;
using testing::ScriptedResponse;

using Service = testing::CloudService;
using CloudSignInTest = testing::CloudSignInFixture;

// Each pass starts with one connection of the service's own type and one of the other type, so the
// sign-in has something to replace and something to leave alone. For Dropbox the other type is
// Google Drive, and for Google Drive it is Dropbox.
TEST_F(CloudSignInTest, ACompletedSignInIsTheOnlyConnectionOfItsTypeAndItsProviderConnects) {
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        const StorageConnection earlier = add_connection(service.type);
        const StorageConnection other =
            add_connection(service.type == ProviderType::Dropbox ? ProviderType::GoogleDrive : ProviderType::Dropbox);
        const PkcePair pkce = generate_pkce_pair();

        const json answer = complete(service, pkce);
        ASSERT_TRUE(answer.contains("id")) << answer.dump();
        const std::string id = answer["id"];
        EXPECT_EQ(answer["accountName"], service.account);
        EXPECT_EQ(answer["destinationPath"], service.default_destination);
        EXPECT_EQ(answer["isActive"], true);

        expect_last_issued_credentials(service, id);

        // The earlier connection of the type and its secret are gone; the other type stays, inactive.
        EXPECT_FALSE(secret(service.type, earlier.id).has_value());
        EXPECT_TRUE(secret(other.provider_type, other.id).has_value());
        std::size_t of_type = 0;
        for (const StorageConnection& connection : connections()) {
            if (connection.provider_type == service.type) ++of_type;
            // Active must hold for the new id and for no other row, so this one comparison checks
            // both that the new connection was switched on and that the remaining ones were
            // switched off.
            EXPECT_EQ(connection.is_active, connection.id == id) << connection.id;
        }
        // Rows outlive a pass, so on a later pass this count also covers connections of the type
        // left by the pass before, not just the one named earlier.
        EXPECT_EQ(of_type, 1u);

        // Command names are built from the service's prefix, as in get_ + dropbox +
        // _connection_health, which lets one loop drive both sets of commands.
        const json health = frame_.value("get_" + service.prefix + "_connection_health", {{"connectionId", id}});
        EXPECT_EQ(health["state"], "healthy") << health.dump();
    }
}

// Counts the form fields sent to the token endpoint: five ending in redirect_uri when no secret is
// set, six ending in client_secret when one is. The scripted 400 ends each sign-in right after the
// exchange, which is why no connection or secret may exist at the end.
TEST_F(CloudSignInTest, TheFormHasFiveFieldsWithoutASecretAndSixWithItLast) {
    for (const Service& service : services()) {
        for (const std::optional<std::string>& configured :
             {std::optional<std::string>{}, std::optional<std::string>{"app-secret"}}) {
            SCOPED_TRACE(service.name + (configured ? " with a secret" : " without one"));
            testing::ScopedEnv setting(service.secret_setting, configured);
            // Forgets the requests of earlier passes, so that the single request expected below
            // belongs to this one.
            service.oauth->clear_requests();
            service.oauth->script_token_response(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
            const json refused = frame_.value("complete_" + service.prefix + "_oauth",
                                              {{"code", "c"}, {"codeVerifier", "v"}, {"redirectUri", "r"}});
            EXPECT_EQ(refused["code"], "SECURITY_VIOLATION") << refused.dump();
            const auto sent = service.oauth->requests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].fields.size(), configured ? 6u : 5u);
            EXPECT_EQ(sent[0].fields.back().first, configured ? "client_secret" : "redirect_uri");
            // Compares two optionals: without a configured secret the field must be absent
            // altogether, not present with an empty value.
            EXPECT_EQ(sent[0].field("client_secret"), configured);
        }
    }
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(store_->size(), 0u);
}

// Runs three failures for each service: a refused exchange, an exchange whose answer is not JSON,
// and a good exchange whose token the account then refuses. Each must answer the right code, hide
// token text in the message and leave both the database and the secret store empty.
TEST_F(CloudSignInTest, FailedSignInsStoreNothingAndQuoteAnswersRedacted) {
    struct FailureCase {
        const char* name;
        std::optional<ScriptedResponse> token_answer;  // none: the real exchange
        bool refuse_account = false;
        std::string code;
        std::string message;  // "*" stands for any text; empty: the service's refused-token message
    };
    const std::vector<FailureCase> cases = {
        {"400 quoting a token",
         ScriptedResponse::json(400, R"({"error":"invalid_grant","refresh_token":"1//0gSecretRefreshValue"})"), false,
         "SECURITY_VIOLATION", R"(* OAuth token exchange failed (HTTP 400): {"error":"invalid_grant","refresh_token":"[REDACTED]"})"},
        {"200 not JSON", ScriptedResponse::text(200, "access_token=ya29.a0AfH6SMBsecretsecretsecret"), false,
         "SERIALIZATION_ERROR", "Failed to parse *response: expected value at line 1 column 1. Body: access_token=[REDACTED]"},
        {"account refused", std::nullopt, true, "", ""},
    };
    for (const Service& service : services()) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(service.name + ": " + c.name);
            if (c.token_answer) service.oauth->script_token_response(*c.token_answer);
            if (c.refuse_account) {
                // The account refuses whatever the exchange issues next.
                service.oauth->script_token_response(ScriptedResponse::json(
                    200, R"({"access_token":"refused-token","token_type":"bearer","expires_in":3599})"));
                // The token is first made known and then expired, so the exchange succeeds and the
                // refusal comes from the account lookup that follows it.
                service.add_token("refused-token");
                service.expire_token("refused-token");
            }
            const json failed = complete(service, generate_pkce_pair());
            // An empty code marks the case where the services differ: a refused account gives
            // SECURITY_VIOLATION for Dropbox and PROVIDER_ERROR for Google Drive. The other cases
            // name one code for both.
            const std::string expected_code = c.code.empty() ? (service.type == ProviderType::Dropbox
                                                                    ? "SECURITY_VIOLATION"
                                                                    : "PROVIDER_ERROR")
                                                             : c.code;
            EXPECT_EQ(failed["code"], expected_code) << failed.dump();
            const std::string message = failed.value("message", "");
            EXPECT_TRUE(testing::matches_wildcard(c.message.empty() ? service.refused_message : c.message, message))
                << message;
            // The search is case-sensitive, so two fragments are needed: the capitalised one
            // occurs in the refresh token of the first case, the lower-case one in the access
            // token of the second.
            EXPECT_EQ(message.find("Secret"), std::string::npos);
            EXPECT_EQ(message.find("secretsecret"), std::string::npos);
        }
    }
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(store_->size(), 0u);
}

// The lifetime 9223372036854775808 is 2^63, one more than a signed 64-bit number can hold. The
// sign-in must still succeed and store credentials without an expiry. The second half makes saving
// the connection row fail and checks what is left behind.
TEST_F(CloudSignInTest, AnUnrepresentableLifetimeStoresNoExpiryAndAFailedSaveKeepsTheSecret) {
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        service.oauth->script_token_response(ScriptedResponse::json(
            200, R"({"access_token":"long-lived","token_type":"Bearer","expires_in":9223372036854775808})"));
        service.add_token("long-lived");
        const json answer = complete(service, generate_pkce_pair());
        ASSERT_TRUE(answer.contains("id")) << answer.dump();
        const auto stored = credentials(service.type, answer["id"].get<std::string>());
        ASSERT_TRUE(stored.has_value());
        EXPECT_FALSE(stored->expires_at.has_value());
    }

    // Called only after the first loop, whose sign-ins need their rows to be saved.
    refuse_connection_rows();
    const std::size_t rows = connections().size();
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        const std::size_t secrets = store_->size();
        service.add_token("pasted-token");
        const json failed = frame_.value("authenticate_" + service.prefix + "_token", {{"accessToken", "pasted-token"}});
        EXPECT_EQ(failed["code"], "DATABASE_ERROR") << failed.dump();
        // One more secret but no more rows: the credentials are written before the connection row,
        // and they stay in the store when the row is refused.
        EXPECT_EQ(store_->size(), secrets + 1);
    }
    EXPECT_EQ(connections().size(), rows);
}

// The folder is sent with blanks around it and must come back trimmed, as /ctx. A pasted token
// brings no lifetime or scope of its own, so the stored credentials have no expiry, the type
// Bearer and the service's fixed scope.
TEST_F(CloudSignInTest, APastedTokenIsCheckedThenStoredWithTheServicesScope) {
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        service.add_token("pasted-token");
        const json answer =
            frame_.value("authenticate_" + service.prefix + "_token",
                         {{"accessToken", "pasted-token"}, {"refreshToken", "pasted-refresh"}, {"destinationFolder", "  /ctx  "}});
        ASSERT_TRUE(answer.contains("id")) << answer.dump();
        EXPECT_EQ(answer["destinationPath"], "/ctx");
        const auto stored = credentials(service.type, answer["id"].get<std::string>());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, OAuthCredentials::create("pasted-token", "pasted-refresh", "Bearer", std::nullopt,
                                                    service.token_scope));

        const std::size_t rows = connections().size();
        // The fake service was never told of this token, so the account check refuses it, and the
        // row count shows that nothing was saved.
        const json refused = frame_.value("authenticate_" + service.prefix + "_token", {{"accessToken", "unknown"}});
        EXPECT_TRUE(testing::matches_wildcard(service.refused_message, refused.value("message", ""))) << refused.dump();
        EXPECT_EQ(connections().size(), rows);
    }
}

// Holds the first sign-in inside its hook while a second one for the same provider starts.
// Whichever order they finish in, one row and one secret must remain, and the secret must belong
// to that row.
TEST_F(CloudSignInTest, TwoConcurrentSignInsOfOneTypeLeaveExactlyOneConnectionWithItsSecret) {
    google_.drive().add_token("first-token");
    google_.drive().add_token("second-token");
    std::promise<void> saved;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // Only the first sign-in gets this hook; a second call would throw, because a promise can be
    // set only once.
    SignInHooks hold_first{[&](const StorageConnection&) {
        saved.set_value();
        released.wait();
    }};
    auto first = std::async(std::launch::async, [&] {
        return authenticate_google_drive_token(container_, "first-token", std::nullopt, std::nullopt, hold_first);
    });
    // Makes sure that the first sign-in has reached its hook before the second begins; without
    // this wait the two could simply run one after the other.
    saved.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return authenticate_google_drive_token(container_, "second-token", std::nullopt, std::nullopt);
    });
    // Long enough for the second to reach its save and clean-up if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Must come before any assertion that can leave the test. A future from std::async waits for
    // its task when destroyed, and the first task would never end without this release.
    release.set_value();
    ASSERT_TRUE(first.get().has_value());
    ASSERT_TRUE(second.get().has_value());

    const auto left = connections();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(secret(ProviderType::GoogleDrive, left[0].id).has_value());
    EXPECT_EQ(store_->size(), 1u);
}

TEST_F(CloudSignInTest, HealthAnswersForTheConnectionsOwnProvider) {
    const json unknown = frame_.value("get_google_drive_connection_health", {{"connectionId", "no-such-id"}});
    EXPECT_EQ(unknown["code"], "NOT_FOUND") << unknown.dump();

    // A Dropbox connection asked through the Google Drive command answers Dropbox's health.
    dropbox_.dropbox().add_token("dropbox-token");
    // The answer carries the new connection's id, which the health calls below pass to both
    // providers' commands.
    const json dropbox = frame_.value("authenticate_dropbox_token", {{"accessToken", "dropbox-token"}});
    const json via_google =
        frame_.value("get_google_drive_connection_health", {{"connectionId", dropbox["id"]}});
    EXPECT_EQ(via_google["state"], "healthy") << via_google.dump();

    // Without credentials the connection is disconnected, not an error; an inactive one is still checked.
    const StorageConnection bare = add_connection(ProviderType::GoogleDrive);
    (void)store_->remove(kApplicationIdentifier, credential_account_name(ProviderType::GoogleDrive, bare.id));
    const json missing = frame_.value("get_dropbox_connection_health", {{"connectionId", bare.id}});
    EXPECT_EQ(missing["state"], "disconnected") << missing.dump();
    const json inactive = frame_.value("get_dropbox_connection_health", {{"connectionId", dropbox["id"]}});
    EXPECT_EQ(inactive["state"], "healthy") << inactive.dump();
}

}  // namespace
}  // namespace quillset
