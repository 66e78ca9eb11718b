#include "testing/google_drive_test_context.hpp"

#include <stdexcept>

#include "core/common/application_identifier.hpp"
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
    return drive_.client(options, oauth_.token_base(), oauth_.authorization_endpoint());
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
