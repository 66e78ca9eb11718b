#include "testing/google_drive_test_context.hpp"

#include <stdexcept>

#include "core/common/application_identifier.hpp"
#include "core/common/json/json.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/oauth/oauth_settings.hpp"

namespace quillset::testing {
namespace {

FakeOAuthOptions google_options() {
    FakeOAuthOptions options = FakeOAuthOptions::google();
    // The provider's refresh sends the configured identifier, else the placeholder.
    options.client_id = google_client_id().value_or(std::string(kGoogleClientIdPlaceholder));
    options.client_secret = google_client_secret();
    return options;
}

}  // namespace

GoogleDriveTestContext::GoogleDriveTestContext() : oauth_(google_options()) {
    drive_.add_token(std::string(kToken));
    drive_.trust(oauth_);
    store_secret(kToken);
}

GoogleDriveClient GoogleDriveTestContext::client() const {
    http::HttpClientOptions options;
    options.sleeper = &sleeper_;
    options.jitter = [] { return kJitter; };
    return drive_.client(options, oauth_.token_base(), oauth_.authorization_endpoint());
}

std::unique_ptr<GoogleDriveProvider> GoogleDriveTestContext::provider(std::optional<std::string> destination) {
    auto made = std::make_unique<GoogleDriveProvider>(GoogleDriveProvider::create(
        client(), std::string(kConnectionId), std::move(destination), std::nullopt, store_));
    made->use_clock(clock_);
    return made;
}

std::unique_ptr<GoogleDriveProvider> GoogleDriveTestContext::connected(std::optional<std::string> destination) {
    auto made = provider(std::move(destination));
    if (auto connected = made->connect(); !connected) throw std::runtime_error(connected.error().to_string());
    return made;
}

std::string GoogleDriveTestContext::store_refreshable_credentials() {
    std::string refresh = oauth_.issue_refresh_token("drive.file");
    const auto credentials = OAuthCredentials::create(std::string(kToken), refresh, "Bearer",
                                                      clock_.now().plus_seconds(3600), "drive.file");
    auto text = quillset::json::write_compact(credentials);
    if (!text) throw std::runtime_error(text.error().message);
    store_secret(*text);
    return refresh;
}

void GoogleDriveTestContext::store_secret(std::string_view secret, std::string_view connection_id) {
    const auto account = credential_account_name(ProviderType::GoogleDrive, connection_id);
    if (auto stored = store_->store(kApplicationIdentifier, account, secret); !stored) {
        throw std::runtime_error(stored.error().to_string());
    }
}

std::optional<std::string> GoogleDriveTestContext::stored_secret(std::string_view connection_id) const {
    auto secret = store_->retrieve(kApplicationIdentifier, credential_account_name(ProviderType::GoogleDrive, connection_id));
    return secret ? *secret : std::nullopt;
}

}  // namespace quillset::testing
