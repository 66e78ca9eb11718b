#include "testing/dropbox_test_context.hpp"

#include <stdexcept>

#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"

namespace quillset::testing {

DropboxTestContext::DropboxTestContext() {
    dropbox_.add_token(std::string(kToken));
    store_secret(kToken);
}

std::unique_ptr<DropboxProvider> DropboxTestContext::provider(std::optional<std::string> destination) {
    auto made = std::make_unique<DropboxProvider>(
        DropboxProvider::create(client(), std::string(kConnectionId), destination, std::nullopt, store_));
    made->use_clock(clock_);
    return made;
}

std::unique_ptr<DropboxProvider> DropboxTestContext::connected(std::optional<std::string> destination) {
    auto made = provider(std::move(destination));
    if (auto connected = made->connect(); !connected) throw std::runtime_error(connected.error().to_string());
    return made;
}

void DropboxTestContext::store_secret(std::string_view secret) {
    const std::string account = credential_account_name(ProviderType::Dropbox, kConnectionId);
    if (auto stored = store_->store(kApplicationIdentifier, account, secret); !stored) {
        throw std::runtime_error(stored.error().to_string());
    }
}

std::optional<std::string> DropboxTestContext::stored_secret() const {
    auto secret = store_->retrieve(kApplicationIdentifier, credential_account_name(ProviderType::Dropbox, kConnectionId));
    return secret ? *secret : std::nullopt;
}

}  // namespace quillset::testing
