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
#include "core/common/json/codec.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/cloud_signin.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/command_frame.hpp"
#include "testing/dropbox_test_context.hpp"
#include "testing/google_drive_test_context.hpp"
#include "testing/scoped_env.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using nlohmann::json;
using testing::FakeOAuthServer;
using testing::ScriptedResponse;

// One service as the table-driven tests see it.
struct Service {
    std::string name;
    ProviderType type;
    std::string prefix;  // of the command names: "google_drive", "dropbox"
    std::string account;
    std::string default_destination;
    std::string token_scope;
    std::string secret_setting;
    FakeOAuthServer* oauth;
    std::string redirect_uri;
    std::function<std::string(const PkcePair&)> authorize_url;
    std::function<void(std::string)> add_token;
    std::function<void(std::string_view)> expire_token;
    std::string refused_message;  // "*" stands for any text
};

class CloudSignInTest : public ::testing::Test {
protected:
    CloudSignInTest() : container_(make_container()), frame_(container_) {}

    CoreServiceContainer make_container() {
        auto config = AppConfig::load(dir_.path());
        if (!config) throw std::runtime_error(config.error().to_string());
        Database database = testing::open_test_database(dir_.path() / "signin.db", clock_);
        if (!database.migrate()) throw std::runtime_error("migrate");
        auto db = std::make_shared<DatabaseHandle>(std::move(database));
        CoreServiceContainer container(std::move(*config), std::move(db), {}, &clock_);
        return std::move(container).with_provider_services(ProviderServices{
            GitHubClient(), store_, google_.client(), &clock_, dropbox_.client()});
    }

    std::vector<Service> services() {
        return {
            Service{"Google Drive", ProviderType::GoogleDrive, "google_drive", std::string(testing::FakeGoogleDrive::kEmail),
                    "Quillset", "https://www.googleapis.com/auth/drive.file", "QUILLSET_GOOGLE_CLIENT_SECRET",
                    &google_.oauth(), "http://localhost:4711/callback",
                    [this](const PkcePair& pkce) {
                        return container_.google_drive_client().authorization_url(
                            google_.oauth().options().client_id, "http://localhost:4711/callback", pkce);
                    },
                    [this](std::string token) { google_.drive().add_token(std::move(token)); },
                    [this](std::string_view token) { google_.drive().expire_token(token); },
                    "Failed to retrieve Google user profile: [SecurityViolation] Google Drive authentication token "
                    "expired or invalid (HTTP 401): *"},
            Service{"Dropbox", ProviderType::Dropbox, "dropbox", std::string(testing::FakeDropbox::kDisplayName),
                    "/Apps/Quillset", "files.content.read files.content.write", "QUILLSET_DROPBOX_CLIENT_SECRET",
                    &dropbox_.dropbox().oauth(), "http://localhost:8080/callback",
                    [this](const PkcePair& pkce) {
                        return container_.dropbox_client().build_dropbox_authorize_url(
                            dropbox_.dropbox().oauth().options().client_id, "http://localhost:8080/callback", pkce);
                    },
                    [this](std::string token) { dropbox_.dropbox().add_token(std::move(token)); },
                    [this](std::string_view token) { dropbox_.dropbox().revoke_token(token); },
                    "Dropbox authentication token expired or invalid (HTTP 401): *"},
        };
    }

    // Follows the consent page as a browser would; answers the code of its redirect.
    static std::string authorize(const Service& service, const PkcePair& pkce) {
        return testing::follow_consent(*service.oauth, service.authorize_url(pkce));
    }

    json complete(const Service& service, const PkcePair& pkce, json destination = nullptr) {
        return frame_.value("complete_" + service.prefix + "_oauth",
                            {{"code", authorize(service, pkce)},
                             {"codeVerifier", pkce.code_verifier},
                             {"redirectUri", service.redirect_uri},
                             {"destinationFolder", destination}});
    }

    StorageConnection add_connection(ProviderType type) {
        StorageConnection connection = StorageConnection::create(type, "earlier", std::nullopt, clock_);
        auto lock = container_.db().lock();
        if (!StorageConnectionRepository::save(lock.connection(), connection)) throw std::runtime_error("save");
        (void)store_->store(kApplicationIdentifier, credential_account_name(type, connection.id), "{}");
        return connection;
    }

    std::vector<StorageConnection> connections() {
        auto lock = container_.db().lock();
        return StorageConnectionRepository::list(lock.connection()).value();
    }

    std::optional<std::string> secret(ProviderType type, std::string_view id) {
        return store_->retrieve(kApplicationIdentifier, credential_account_name(type, id)).value();
    }

    std::optional<OAuthCredentials> credentials(ProviderType type, std::string_view id) {
        auto text = secret(type, id);
        if (!text) return std::nullopt;
        return quillset::json::parse<OAuthCredentials>(*text).value();
    }

    testing::TempDir dir_;
    testing::ManualClock clock_;
    testing::GoogleDriveTestContext google_;
    testing::DropboxTestContext dropbox_;
    std::shared_ptr<testing::InMemoryCredentialStore> store_ = std::make_shared<testing::InMemoryCredentialStore>();
    CoreServiceContainer container_;
    testing::CommandFrame frame_;
};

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

        const auto stored = credentials(service.type, id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->access_token, service.oauth->issued_access_tokens().back());
        EXPECT_EQ(stored->token_type, "Bearer");
        EXPECT_EQ(stored->expires_at, clock_.now().plus_seconds(service.oauth->options().expires_in));

        // The earlier connection of the type and its secret are gone; the other type stays, inactive.
        EXPECT_FALSE(secret(service.type, earlier.id).has_value());
        EXPECT_TRUE(secret(other.provider_type, other.id).has_value());
        std::size_t of_type = 0;
        for (const StorageConnection& connection : connections()) {
            if (connection.provider_type == service.type) ++of_type;
            EXPECT_EQ(connection.is_active, connection.id == id) << connection.id;
        }
        EXPECT_EQ(of_type, 1u);

        const json health = frame_.value("get_" + service.prefix + "_connection_health", {{"connectionId", id}});
        EXPECT_EQ(health["state"], "healthy") << health.dump();
    }
}

TEST_F(CloudSignInTest, TheFormHasFiveFieldsWithoutASecretAndSixWithItLast) {
    for (const Service& service : services()) {
        for (const std::optional<std::string>& configured :
             {std::optional<std::string>{}, std::optional<std::string>{"app-secret"}}) {
            SCOPED_TRACE(service.name + (configured ? " with a secret" : " without one"));
            testing::ScopedEnv setting(service.secret_setting, configured);
            service.oauth->clear_requests();
            service.oauth->script_token_response(ScriptedResponse::json(400, R"({"error":"invalid_grant"})"));
            const json refused = frame_.value("complete_" + service.prefix + "_oauth",
                                              {{"code", "c"}, {"codeVerifier", "v"}, {"redirectUri", "r"}});
            EXPECT_EQ(refused["code"], "SECURITY_VIOLATION") << refused.dump();
            const auto sent = service.oauth->requests();
            ASSERT_EQ(sent.size(), 1u);
            EXPECT_EQ(sent[0].fields.size(), configured ? 6u : 5u);
            EXPECT_EQ(sent[0].fields.back().first, configured ? "client_secret" : "redirect_uri");
            EXPECT_EQ(sent[0].field("client_secret"), configured);
        }
    }
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(store_->size(), 0u);
}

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
                service.add_token("refused-token");
                service.expire_token("refused-token");
            }
            const json failed = complete(service, generate_pkce_pair());
            const std::string expected_code = c.code.empty() ? (service.type == ProviderType::Dropbox
                                                                    ? "SECURITY_VIOLATION"
                                                                    : "PROVIDER_ERROR")
                                                             : c.code;
            EXPECT_EQ(failed["code"], expected_code) << failed.dump();
            const std::string message = failed.value("message", "");
            EXPECT_TRUE(testing::matches_wildcard(c.message.empty() ? service.refused_message : c.message, message))
                << message;
            EXPECT_EQ(message.find("Secret"), std::string::npos);
            EXPECT_EQ(message.find("secretsecret"), std::string::npos);
        }
    }
    EXPECT_TRUE(connections().empty());
    EXPECT_EQ(store_->size(), 0u);
}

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

    {
        auto lock = container_.db().lock();
        ASSERT_TRUE(lock.connection().execute_batch(
            "CREATE TRIGGER refuse_connections BEFORE INSERT ON storage_connections "
            "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    }
    const std::size_t rows = connections().size();
    for (const Service& service : services()) {
        SCOPED_TRACE(service.name);
        const std::size_t secrets = store_->size();
        service.add_token("pasted-token");
        const json failed = frame_.value("authenticate_" + service.prefix + "_token", {{"accessToken", "pasted-token"}});
        EXPECT_EQ(failed["code"], "DATABASE_ERROR") << failed.dump();
        EXPECT_EQ(store_->size(), secrets + 1);
    }
    EXPECT_EQ(connections().size(), rows);
}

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
        const json refused = frame_.value("authenticate_" + service.prefix + "_token", {{"accessToken", "unknown"}});
        EXPECT_TRUE(testing::matches_wildcard(service.refused_message, refused.value("message", ""))) << refused.dump();
        EXPECT_EQ(connections().size(), rows);
    }
}

TEST_F(CloudSignInTest, TwoConcurrentSignInsOfOneTypeLeaveExactlyOneConnectionWithItsSecret) {
    google_.drive().add_token("first-token");
    google_.drive().add_token("second-token");
    std::promise<void> saved;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    SignInHooks hold_first{[&](const StorageConnection&) {
        saved.set_value();
        released.wait();
    }};
    auto first = std::async(std::launch::async, [&] {
        return authenticate_google_drive_token(container_, "first-token", std::nullopt, std::nullopt, hold_first);
    });
    saved.get_future().wait();
    auto second = std::async(std::launch::async, [&] {
        return authenticate_google_drive_token(container_, "second-token", std::nullopt, std::nullopt);
    });
    // Long enough for the second to reach its save and clean-up if nothing held it back.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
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
