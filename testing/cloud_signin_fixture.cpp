#include "testing/cloud_signin_fixture.hpp"

#include <stdexcept>

#include "core/common/application_identifier.hpp"
#include "core/common/json/codec.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/temp_database.hpp"

namespace quillset::testing {

namespace {

std::shared_ptr<DatabaseHandle> open_database(const std::filesystem::path& path, const Clock& clock) {
    Database database = open_test_database(path, clock);
    if (!database.migrate()) throw std::runtime_error("migrate");
    return std::make_shared<DatabaseHandle>(std::move(database));
}

}  // namespace

CloudSignInFixture::CloudSignInFixture()
    : db_(open_database(dir_.path() / "signin.db", clock_)), container_(make_container(store_)), frame_(container_) {}

CoreServiceContainer CloudSignInFixture::make_container(std::shared_ptr<const CredentialStore> store) {
    auto config = AppConfig::load(dir_.path());
    if (!config) throw std::runtime_error(config.error().to_string());
    CoreServiceContainer container(std::move(*config), db_, {}, &clock_);
    return std::move(container).with_provider_services(
        ProviderServices{GitHubClient(), std::move(store), google_.client(), &clock_, dropbox_.client()});
}

std::vector<CloudService> CloudSignInFixture::services() {
    return {
        CloudService{"Google Drive", ProviderType::GoogleDrive, "google_drive", std::string(FakeGoogleDrive::kEmail),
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
        CloudService{"Dropbox", ProviderType::Dropbox, "dropbox", std::string(FakeDropbox::kDisplayName),
                     "/Apps/Quillset", "files.content.read files.content.write", "QUILLSET_DROPBOX_CLIENT_SECRET",
                     &dropbox_.dropbox().oauth(), "http://localhost:8080/callback",
                     [this](const PkcePair& pkce) {
                         return container_.dropbox_client().build_dropbox_authorize_url(
                             dropbox_.dropbox().oauth().options().client_id, "http://localhost:8080/callback", pkce);
                     },
                     [this](std::string token) { dropbox_.dropbox().add_token(std::move(token)); },
                     [this](std::string_view token) { dropbox_.dropbox().revoke_token(token); },
                     "Dropbox access token is invalid or was revoked: reconnect Dropbox (HTTP 401 invalid_access_token)"},
    };
}

std::string CloudSignInFixture::authorize(const CloudService& service, const PkcePair& pkce) {
    return follow_consent(*service.oauth, service.authorize_url(pkce));
}

nlohmann::json CloudSignInFixture::complete(const CloudService& service, const PkcePair& pkce,
                                            nlohmann::json destination) {
    return frame_.value("complete_" + service.prefix + "_oauth", {{"code", authorize(service, pkce)},
                                                                  {"codeVerifier", pkce.code_verifier},
                                                                  {"redirectUri", service.redirect_uri},
                                                                  {"destinationFolder", destination}});
}

StorageConnection CloudSignInFixture::add_connection(ProviderType type) {
    StorageConnection connection = StorageConnection::create(type, "earlier", std::nullopt, clock_);
    auto lock = container_.db().lock();
    if (!StorageConnectionRepository::save(lock.connection(), connection)) throw std::runtime_error("save");
    (void)store_->store(kApplicationIdentifier, credential_account_name(type, connection.id), "{}");
    return connection;
}

std::vector<StorageConnection> CloudSignInFixture::connections() {
    auto lock = container_.db().lock();
    return StorageConnectionRepository::list(lock.connection()).value();
}

std::optional<std::string> CloudSignInFixture::secret(ProviderType type, std::string_view id) {
    return store_->retrieve(kApplicationIdentifier, credential_account_name(type, id)).value();
}

std::optional<OAuthCredentials> CloudSignInFixture::credentials(ProviderType type, std::string_view id) {
    auto text = secret(type, id);
    if (!text) return std::nullopt;
    return quillset::json::parse<OAuthCredentials>(*text).value();
}

void CloudSignInFixture::expect_last_issued_credentials(const CloudService& service, std::string_view id) {
    const auto stored = credentials(service.type, id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->access_token, service.oauth->issued_access_tokens().back());
    EXPECT_EQ(stored->token_type, "Bearer");
    EXPECT_EQ(stored->expires_at, clock_.now().plus_seconds(service.oauth->options().expires_in));
}

void CloudSignInFixture::refuse_connection_rows() {
    auto lock = container_.db().lock();
    if (!lock.connection().execute_batch("CREATE TRIGGER refuse_connections BEFORE INSERT ON storage_connections "
                                         "BEGIN SELECT RAISE(ABORT, 'refused'); END;")) {
        throw std::runtime_error("trigger");
    }
}

}  // namespace quillset::testing
