// test-label: cloud-signin
// The Google Drive and Dropbox sign-ins that run the browser themselves, and
// the start of the ones the front end completes, called by name over a real
// SQLite database, real loopback listeners and the fake services.
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/application_identifier.hpp"
#include "core/common/json/codec.hpp"
#include "core/logging/log.hpp"
#include "core/logging/log_buffer.hpp"
#include "core/platform/keyring_credential_store.hpp"
#include "core/provider/oauth/dropbox_loopback.hpp"
#include "core/provider/oauth/loopback_listener.hpp"
#include "testing/cloud_signin_fixture.hpp"
#include "testing/loopback_browser.hpp"
#include "testing/recording_launcher.hpp"
#include "testing/scoped_env.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::CloudService;
using testing::FakeConsent;
using testing::OAuthServerRequest;
using testing::ScriptedResponse;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// Keeps the order of the request and any repeated name, so a test can check the exact sequence of
// fields and not just which ones are present.
std::vector<std::string> field_names(const OAuthServerRequest& request) {
    std::vector<std::string> names;
    for (const auto& [name, value] : request.fields) names.push_back(name);
    return names;
}

// The matches stay in the order the server lists them, which is why callers take back() for the
// latest one. The result may be empty, so back() is only for use after a sign-in that reached the
// endpoint.
std::vector<OAuthServerRequest> requests_to(const testing::FakeOAuthServer& server, OAuthServerRequest::Endpoint endpoint) {
    std::vector<OAuthServerRequest> found;
    for (auto& request : server.requests()) {
        if (request.endpoint == endpoint) found.push_back(std::move(request));
    }
    return found;
}

// Logs are flushed before the snapshot so that a line written just before the call can be found.
// The needle may stand anywhere in a line, which leaves room for whatever the logger puts around
// the message.
bool logged(std::string_view needle) {
    flush_logs();
    for (const std::string& line : snapshot_log_buffer(LogBuffer::kCapacity)) {
        if (line.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Listeners on ports the system chose, held open so that nothing else binds them.
struct HeldPorts {
    std::vector<LoopbackListener> listeners;
    // Keeps every number, including that of a listener already released, so a test can still name
    // the freed port: after release_last() on three ports, ports[2] is valid while listeners has
    // two entries.
    std::vector<std::uint16_t> ports;

    explicit HeldPorts(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i) {
            listeners.push_back(bind_loopback_listener().value());
            ports.push_back(listeners.back().port());
        }
    }
    // Frees the last port for the code under test to bind.
    void release_last() { listeners.pop_back(); }
};

class BrowserSignInTest : public testing::CloudSignInFixture {
protected:
    static void SetUpTestSuite() {
        // Static, so that the folder outlasts this function and is still there when later tests
        // write their logs into it.
        static const testing::TempDir logs;
        ASSERT_TRUE(init_logging(logs.path() / "logs").has_value());
    }

    // The container's sign-in with these surroundings; the browser is the
    // fixture's unless another launcher is given.
    json start_flow(const CloudService& service, const json& args, std::vector<std::uint16_t> dropbox_ports = {},
                    Launcher* launcher = nullptr, std::chrono::milliseconds wait = 60s) {
        // The fake Dropbox has to know the redirect URI of every candidate port, because the test
        // cannot tell it afterwards which one the sign-in bound. An empty list, as for Google,
        // registers nothing.
        for (const std::uint16_t port : dropbox_ports) {
            dropbox_.dropbox().oauth().register_redirect_uri(loopback_redirect_uri(port));
        }
        // A copy takes the browser settings, so the fixture's own container keeps its
        // surroundings. Both work on the same stored connections, which is how tests see the
        // outcome through the fixture.
        CoreServiceContainer container = container_;
        container = std::move(container).with_browser_sign_in(
            BrowserSignInSettings{launcher ? launcher : &browser_, wait, std::move(dropbox_ports)});
        testing::CommandFrame frame(container);
        // The command name is built from the service's prefix: "google_drive" gives
        // "start_google_drive_oauth_flow".
        return frame.value("start_" + service.prefix + "_oauth_flow", args);
    }

    // A Dropbox port list whose only port is free.
    static std::vector<std::uint16_t> free_port() {
        // The listener closes when this function returns, and only the number is handed out. The
        // sign-in can then bind a port that the system had just found free.
        HeldPorts held(1);
        return held.ports;
    }

    json start_flow_on_free_port(const CloudService& service, const json& args = json::object()) {
        return start_flow(service, args, service.type == ProviderType::Dropbox ? free_port() : std::vector<std::uint16_t>{});
    }

    // The sign-in settings hold only a pointer to this browser, so it must outlive the containers
    // built with it. Its visits add up over all the sign-ins of one test.
    testing::LoopbackBrowser browser_;
};

// Each pass adds a connection, signs in once more for the same service, then checks the result
// from both ends: the answer and stored rows on one side, the browser's visit and the service's
// received requests on the other.
TEST_F(BrowserSignInTest, TheBrowserSignInConnectsAnAccountEndToEndAndKeepsTheEarlierConnection) {
    for (const CloudService& service : services()) {
        SCOPED_TRACE(service.name);
        const StorageConnection earlier = add_connection(service.type);
        // The browser is shared by both passes, so the count is taken relative to this one: the
        // first pass expects 1 visit in all, the second 2.
        const std::size_t visits_before = browser_.visits().size();
        // Google's arguments name a port and a null folder; the null must lead to the default
        // destination, as leaving the folder out does for Dropbox below.
        json args = {{"redirectPort", 8080}, {"destinationFolder", nullptr}};
        std::vector<std::uint16_t> dropbox_ports;
        // Declared outside the branch so that the two taken ports stay bound during the sign-in.
        // Were it local to the branch, they would be free again and the first port would be bound.
        std::unique_ptr<HeldPorts> held;
        if (service.type == ProviderType::Dropbox) {
            // Two registered ports are taken; the third is bound.
            held = std::make_unique<HeldPorts>(3);
            held->release_last();
            dropbox_ports = held->ports;
            args = json::object();
        }

        const json answer = start_flow(service, args, dropbox_ports);
        ASSERT_TRUE(answer.contains("id")) << answer.dump();
        const std::string id = answer["id"];
        EXPECT_EQ(answer["providerType"], service.prefix);
        EXPECT_EQ(answer["accountName"], service.account);
        EXPECT_EQ(answer["destinationPath"], service.default_destination);
        EXPECT_EQ(answer["isActive"], true);

        // The browser asked for the icon first, then followed the consent page back to the listener.
        const auto visits = browser_.visits();
        ASSERT_EQ(visits.size(), visits_before + 1);
        const auto& visit = visits.back();
        // The listener must turn the icon request away and go on waiting. Had it taken this first
        // request for the callback, the sign-in would have ended without a code.
        EXPECT_EQ(visit.favicon_status, 404);
        ASSERT_TRUE(visit.page.has_value()) << visit.page.error().message;
        EXPECT_EQ(visit.page->status, 200);
        const auto authorize = requests_to(*service.oauth, OAuthServerRequest::Endpoint::Authorize).back();
        const std::string redirect_uri = authorize.field("redirect_uri").value();
        EXPECT_THAT(visit.page->url, StartsWith(redirect_uri + "?code="));
        EXPECT_EQ(authorize.field("code_challenge_method"), "S256");
        EXPECT_EQ(authorize.field("client_id"), service.oauth->options().client_id);
        if (service.type == ProviderType::GoogleDrive) {
            // ElementsAre checks the order as well as the names, so moving a parameter in the
            // authorization URL fails here even though the service would accept it.
            EXPECT_THAT(field_names(authorize), ElementsAre("client_id", "redirect_uri", "response_type", "scope",
                                                            "code_challenge", "code_challenge_method", "state",
                                                            "access_type", "prompt"));
            EXPECT_EQ(authorize.field("scope"), "https://www.googleapis.com/auth/drive.file "
                                                "https://www.googleapis.com/auth/userinfo.email "
                                                "https://www.googleapis.com/auth/userinfo.profile");
            EXPECT_EQ(authorize.field("access_type"), "offline");
            EXPECT_EQ(authorize.field("prompt"), "consent");
        } else {
            // The third port has to appear in the URI sent to the service, not just in the log,
            // because the browser is sent back to exactly this address.
            EXPECT_EQ(redirect_uri, loopback_redirect_uri(held->ports[2]));
            EXPECT_EQ(field_names(authorize).size(), 8u);
            EXPECT_EQ(authorize.field("token_access_type"), "offline");
            for (const std::size_t taken : {0, 1}) {
                EXPECT_TRUE(logged(fmt::format("Dropbox OAuth callback port {} is unavailable (Address already in use). "
                                               "Trying next registered port...",
                                               held->ports[taken])));
            }
            EXPECT_TRUE(logged(fmt::format("Successfully bound Dropbox OAuth loopback listener on port {}", held->ports[2])));
        }
        // One exchange, with the redirect URI of the page; the fake checked the verifier against the challenge.
        const auto exchanges = requests_to(*service.oauth, OAuthServerRequest::Endpoint::Token);
        ASSERT_EQ(exchanges.size(), 1u);
        EXPECT_EQ(exchanges[0].field("redirect_uri"), redirect_uri);

        expect_last_issued_credentials(service, id);

        // The earlier connection stays, inactive, with its secret.
        EXPECT_TRUE(secret(service.type, earlier.id).has_value());
        // The comparison works both ways: the new connection must be active and every other one
        // inactive. In the second pass this also covers the first service's connections, so only
        // one is active across services.
        for (const StorageConnection& connection : connections()) {
            EXPECT_EQ(connection.is_active, connection.id == id) << connection.id;
        }
        // The fixture's container, not the copy that ran the sign-in, builds the provider. This
        // shows that the row and its secret were stored and are enough to connect.
        auto provider = container_.create_provider(id);
        ASSERT_TRUE(provider.has_value());
        const auto connected = (*provider)->connect();
        EXPECT_TRUE(connected.has_value()) << connected.error().to_string();
        service.oauth->clear_requests();
    }
}

TEST_F(BrowserSignInTest, GoogleTakesAPortTheSystemChoosesWhateverPortIsAsked) {
    const CloudService google = services()[0];
    // Held for the whole test, so asking for this port could not succeed if the sign-in tried to
    // bind it.
    HeldPorts taken(1);
    // The folder is given with a blank on either side to show that it is trimmed: " /ctx " is
    // stored as "/ctx".
    const json answer = start_flow(google, {{"redirectPort", taken.ports[0]}, {"destinationFolder", " /ctx "}});
    ASSERT_TRUE(answer.contains("id")) << answer.dump();
    EXPECT_EQ(answer["destinationPath"], "/ctx");
    const auto authorize = requests_to(google_.oauth(), OAuthServerRequest::Endpoint::Authorize).back();
    EXPECT_NE(authorize.field("redirect_uri"), loopback_redirect_uri(taken.ports[0]));

    // The port is still checked although Google does not use it: 70000 is above the 16-bit limit
    // of 65535, -1 is below zero, "8080" is a string and 80.5 is not whole.
    for (const json& bad : {json(70000), json(-1), json("8080"), json(80.5)}) {
        const json refused = start_flow(google, {{"redirectPort", bad}});
        EXPECT_FALSE(refused.contains("id")) << refused.dump();
    }
    // The one opening belongs to the successful sign-in above; the four refused calls ended before
    // reaching the browser.
    EXPECT_EQ(browser_.opened().size(), 1u);
}

TEST_F(BrowserSignInTest, DropboxTriesThePreferredPortFirstAndNamesEveryTakenPort) {
    // A preferred port goes to the front and is not listed twice: 8081 keeps the list at four
    // entries, while 9000 makes it five. Zero counts as a given port and is not treated like a
    // missing one.
    EXPECT_THAT(dropbox_candidate_ports(std::nullopt), ElementsAre(8080, 8081, 8082, 18080));
    EXPECT_THAT(dropbox_candidate_ports(8081), ElementsAre(8081, 8080, 8082, 18080));
    EXPECT_THAT(dropbox_candidate_ports(9000), ElementsAre(9000, 8080, 8081, 8082, 18080));
    EXPECT_THAT(dropbox_candidate_ports(0), ElementsAre(0, 8080, 8081, 8082, 18080));

    const CloudService dropbox = services()[1];
    HeldPorts taken(3);
    const auto& p = taken.ports;
    // The message lists the ports in the order tried, the preferred one first and the rest in
    // their own order. With ports 5001, 5002 and 5003 and 5002 preferred, it reads "5002, 5001,
    // 5003".
    const std::string expected_list = fmt::format("{}, {}, {}", p[1], p[0], p[2]);
    const json refused = start_flow(dropbox, {{"redirectPort", p[1]}}, p);
    EXPECT_EQ(refused, json({{"code", "PROVIDER_ERROR"},
                             {"message", "Could not start the local Dropbox OAuth callback listener. All registered "
                                         "ports (" + expected_list + ") are unavailable or already in use. Please "
                                         "free one of these ports and try again."}}));
    // The listener is bound before the browser opens, so a sign-in without a port leaves no
    // consent page behind, and neither a row nor a secret.
    EXPECT_TRUE(browser_.opened().empty());
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(store_->size(), 0u);
}

// Runs six failures for each of the two services, from refused consent to a refused account, and
// checks after all twelve that nothing was stored. Refused rows come last because they do leave a
// secret, which would upset that check.
TEST_F(BrowserSignInTest, FailedBrowserSignInsLeaveNothingButASecretWhoseRowFailed) {
    struct FailureCase {
        const char* name;
        // Runs just before the sign-in and sets up the fake for it; a case that needs no change
        // there leaves it empty.
        std::function<void(const CloudService&)> arrange;
        // Empty where the two services fail with different codes; the loop then picks the code by
        // service.
        std::string code;
        std::string message;  // "*" stands for any text; empty: the service's refused-token message
        // Replaces the browser with a launcher that fails to open and shortens the wait, so that
        // no redirect can arrive.
        bool no_browser = false;
    };
    const std::vector<FailureCase> cases = {
        {"consent refused", [](const CloudService& s) { s.oauth->set_consent(FakeConsent::Deny); },
         "SECURITY_VIOLATION", "OAuth authorization was cancelled: *"},
        {"state changed", [](const CloudService& s) { s.oauth->set_consent(FakeConsent::ChangeState); },
         "SECURITY_VIOLATION", "OAuth state mismatch: potential CSRF attack detected"},
        {"no browser and no redirect", [](const CloudService&) {}, "PROVIDER_ERROR",
         "OAuth authentication timed out waiting for browser authorization", true},
        {"token endpoint 400 quoting a token",
         [](const CloudService& s) {
             // The error body quotes an access token. The message should still show the body,
             // since it explains the failure, but with the token's value replaced.
             s.oauth->script_token_response(
                 ScriptedResponse::json(400, R"({"error":"invalid_grant","access_token":"ya29.a0AfH6SMBsecretsecretsecret"})"));
         },
         "SECURITY_VIOLATION",
         R"(* OAuth token exchange failed (HTTP 400): {"error":"invalid_grant","access_token":"[REDACTED]"})"},
        {"token answer not JSON",
         [](const CloudService& s) {
             // Status 200 gets the answer past the HTTP check, so the failure comes from parsing.
             // The token stands in form style here, not in JSON, and must be hidden in that shape
             // too.
             s.oauth->script_token_response(ScriptedResponse::text(200, "access_token=ya29.a0AfH6SMBsecretsecretsecret"));
         },
         "SERIALIZATION_ERROR", "Failed to parse *. Body: access_token=[REDACTED]"},
        {"account refused",
         [](const CloudService& s) {
             s.oauth->script_token_response(ScriptedResponse::json(
                 200, R"({"access_token":"refused-token","token_type":"bearer","expires_in":3599})"));
             // The token is first made known and then expired, so the exchange succeeds and the
             // failure comes only when the new token is used to ask for the account.
             s.add_token("refused-token");
             s.expire_token("refused-token");
         },
         "", ""},
    };
    for (const CloudService& service : services()) {
        for (const FailureCase& c : cases) {
            SCOPED_TRACE(service.name + ": " + c.name);
            c.arrange(service);
            testing::RecordingLauncher no_browser;
            no_browser.open_fails = true;
            // The short wait of 200 ms lets the time-out be reached quickly; with the default it
            // would take 60 seconds for each service.
            const json failed =
                c.no_browser ? start_flow(service, json::object(),
                                          service.type == ProviderType::Dropbox ? free_port() : std::vector<std::uint16_t>{},
                                          &no_browser, 200ms)
                             : start_flow_on_free_port(service);
            // The consent setting stays until it is changed, so it is put back here. Otherwise a
            // denial would carry over and hide the failure that the next case is about.
            service.oauth->set_consent(FakeConsent::Grant);
            const std::string expected_code =
                c.code.empty() ? (service.type == ProviderType::Dropbox ? "SECURITY_VIOLATION" : "PROVIDER_ERROR") : c.code;
            EXPECT_EQ(failed["code"], expected_code) << failed.dump();
            const std::string message = failed.value("message", "");
            EXPECT_TRUE(testing::matches_wildcard(c.message.empty() ? service.refused_message : c.message, message))
                << message;
            // This piece of text is part of both quoted tokens, so it also catches a token that
            // was only partly hidden. The other cases pass it trivially.
            EXPECT_EQ(message.find("secretsecret"), std::string::npos);
            // A launcher that fails does not end the sign-in: it is asked once, and the flow goes
            // on waiting until the time-out, which is the error expected above.
            if (c.no_browser) {
                EXPECT_EQ(no_browser.opened.size(), 1u);
            }
        }
    }
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(store_->size(), 0u);

    // A row that cannot be saved leaves the secret stored before it.
    refuse_connection_rows();
    for (const CloudService& service : services()) {
        SCOPED_TRACE(service.name + ": row refused");
        // Counted anew in each pass because the secrets stay: the store goes from 0 to 1 for the
        // first service and from 1 to 2 for the second.
        const std::size_t secrets = store_->size();
        const json failed = start_flow_on_free_port(service);
        EXPECT_EQ(failed["code"], "DATABASE_ERROR") << failed.dump();
        EXPECT_EQ(store_->size(), secrets + 1);
    }
    EXPECT_TRUE(connections().empty());
}

TEST_F(BrowserSignInTest, TheTokenFormHasFiveFieldsWithoutASecretAndSixWithItLast) {
    for (const CloudService& service : services()) {
        for (const std::optional<std::string>& configured :
             {std::optional<std::string>{}, std::optional<std::string>{"app-secret"}}) {
            SCOPED_TRACE(service.name + (configured ? " with a secret" : " without one"));
            // In force for this pass only, and set before the sign-in starts so that the token
            // form is built with it.
            testing::ScopedEnv setting(service.secret_setting, configured);
            service.oauth->clear_requests();
            // The refusal comes after the form has been sent, which is all this test needs, and it
            // ends the sign-in before a connection is made.
            service.oauth->script_token_response(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
            const json refused = start_flow_on_free_port(service);
            EXPECT_EQ(refused["code"], "SECURITY_VIOLATION") << refused.dump();
            const auto sent = requests_to(*service.oauth, OAuthServerRequest::Endpoint::Token);
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].fields.size(), configured ? 6u : 5u);
            // Looking at the last field shows that the secret is added after the others: without
            // it the form ends in redirect_uri, with it in client_secret.
            EXPECT_EQ(sent[0].fields.back().first, configured ? "client_secret" : "redirect_uri");
        }
    }
}

TEST_F(BrowserSignInTest, TheStartOfAFrontEndSignInIsFreshEachTimeAndCompletesWithItsVerifier) {
    for (const CloudService& service : services()) {
        SCOPED_TRACE(service.name);
        const std::string command = "initiate_" + service.prefix + "_oauth";
        // The raw answer is kept here, not the parsed value, because the order of its keys is
        // checked below.
        const bridge::Answer first = frame_.call(command, {{"redirectUri", service.redirect_uri}});
        ASSERT_FALSE(first.is_error()) << first.text();
        EXPECT_THAT(first.body(), StartsWith(R"({"authorizationUrl":")"));
        const json start = json::parse(first.body());
        std::vector<std::string> keys;
        // The plain json type sorts its keys, and these three are already in alphabetical order,
        // so it would pass whatever order was sent. ordered_json keeps the order of the text.
        const auto ordered = nlohmann::ordered_json::parse(first.body());
        for (const auto& [key, value] : ordered.items()) keys.push_back(key);
        EXPECT_THAT(keys, ElementsAre("authorizationUrl", "codeVerifier", "state"));
        // Only the first of the two starts is completed below, so this also shows that a later
        // start does not make an earlier one useless.
        const json again = frame_.value(command, {{"redirectUri", service.redirect_uri}});
        EXPECT_NE(again["codeVerifier"], start["codeVerifier"]);
        EXPECT_NE(again["state"], start["state"]);
        EXPECT_NE(again["authorizationUrl"], start["authorizationUrl"]);
        // This command only hands out the URL; opening it is left to the front end, so the
        // fixture's browser must stay unused.
        EXPECT_TRUE(browser_.opened().empty());

        const std::string code = testing::follow_consent(*service.oauth, start["authorizationUrl"]);
        const auto authorize = requests_to(*service.oauth, OAuthServerRequest::Endpoint::Authorize).back();
        EXPECT_EQ(authorize.field("redirect_uri"), service.redirect_uri);
        EXPECT_EQ(authorize.field("state"), start["state"].get<std::string>());
        // The verifier comes from the same start as the consent page. The one from the second
        // start would not match the challenge that the service saw.
        const json connection = frame_.value("complete_" + service.prefix + "_oauth",
                                             {{"code", code},
                                              {"codeVerifier", start["codeVerifier"]},
                                              {"redirectUri", service.redirect_uri}});
        EXPECT_TRUE(connection.contains("id")) << connection.dump();

        const json missing = frame_.value(command, json::object());
        EXPECT_FALSE(missing.contains("authorizationUrl")) << missing.dump();
    }
}

// Google's fake answers on the token host itself (Dropbox's relays the form
// to it, so a close there reaches the client as an answer); both exchanges
// are sent the same way.
TEST_F(BrowserSignInTest, ATokenExchangeThatGetsNoAnswerIsNotSentAgain) {
    // A first exchange leaves a live connection to the token host; had the
    // next one reused it, the transport would resend the form once the server
    // closed it unanswered, and the code would be spent twice.
    google_.oauth().script_token_response(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
    // Scripted answers are used in order, one for each exchange: the first call below gets the 400
    // and the second gets the closed connection.
    google_.oauth().script_token_response(ScriptedResponse::close_without_answer());
    // The code and verifier can be made up, since both exchanges get scripted answers and never
    // reach the point of issuing tokens.
    const json args = {{"code", "c"}, {"codeVerifier", "v"}, {"redirectUri", "http://localhost:4711/callback"}};
    (void)frame_.value("complete_google_drive_oauth", args);
    const json failed = frame_.value("complete_google_drive_oauth", args);
    EXPECT_EQ(failed["code"], "PROVIDER_ERROR") << failed.dump();
    // The error must be the failure to send. A message about an HTTP status would mean that the
    // form had been sent again and answered.
    EXPECT_THAT(failed.value("message", ""), StartsWith("Failed to send Google OAuth token request: ")) << failed.dump();
}

// The Secret Service runs in the private D-Bus session that ./scripts/test starts.
TEST_F(BrowserSignInTest, TheBrowserSignInKeepsItsSecretInTheSecretService) {
    const char* marker = std::getenv("QUILLSET_SECRET_SERVICE_TEST");
    // The null check has to come first, because building a string_view from a null pointer is
    // undefined. Any value other than "1" skips the test as well.
    if (marker == nullptr || std::string_view(marker) != "1") {
        GTEST_SKIP() << "needs the private Secret Service session that ./scripts/test starts";
    }
    const auto keyring = std::make_shared<KeyringCredentialStore>();
    // This container stores its secrets in the keyring and not in the fixture's store, so the
    // fixture's container could not find them later.
    CoreServiceContainer container = make_container(keyring);
    container = std::move(container).with_browser_sign_in(BrowserSignInSettings{&browser_, 60s, {}});
    testing::CommandFrame frame(container);
    const json answer = frame.value("start_google_drive_oauth_flow", {{"redirectPort", 8080}});
    ASSERT_TRUE(answer.contains("id")) << answer.dump();
    const std::string account = credential_account_name(ProviderType::GoogleDrive, answer["id"].get<std::string>());

    const auto stored = keyring->retrieve(kApplicationIdentifier, account);
    // Two levels are checked before the double dereference: the outer one says whether the lookup
    // worked, the inner one whether an entry was found.
    ASSERT_TRUE(stored.has_value() && stored->has_value());
    const auto credentials = quillset::json::parse<OAuthCredentials>(**stored);
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->token_type, "Bearer");
    EXPECT_EQ(credentials->access_token, google_.oauth().issued_access_tokens().back());
    // The fixture's store must stay empty, which shows that the secret went to the keyring alone
    // and was not written to both.
    EXPECT_EQ(store_->size(), 0u);
    auto provider = container.create_provider(answer["id"].get<std::string>());
    ASSERT_TRUE(provider.has_value());
    EXPECT_TRUE((*provider)->connect().has_value());
    // The keyring is outside the fixture and is not emptied with it, so the entry is removed here.
    // This also checks that removing a stored entry works.
    EXPECT_TRUE(keyring->remove(kApplicationIdentifier, account).has_value());
}

}  // namespace
}  // namespace quillset
