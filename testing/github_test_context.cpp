#include "testing/github_test_context.hpp"

#include <stdexcept>

#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/provider_factory.hpp"

namespace quillset::testing {

GitHubTestContext::GitHubTestContext() {
    github_.add_token(std::string(kToken), std::string(kLogin));
    github_.add_repository(std::string(kOwner), std::string(kRepo));
    store_secret(kToken);
}

std::unique_ptr<GitHubProvider> GitHubTestContext::provider(std::optional<std::string> target) {
    auto made = std::make_unique<GitHubProvider>(GitHubProvider::create(github_.client(&sleeper_),
                                                                        std::string(kConnectionId),
                                                                        std::move(target), std::nullopt, store_));
    made->use_sleeper(sleeper_);
    return made;
}

std::unique_ptr<GitHubProvider> GitHubTestContext::connected(std::optional<std::string> target) {
    auto made = provider(std::move(target));
    if (auto connected = made->connect(); !connected) throw std::runtime_error(connected.error().to_string());
    return made;
}

Result<std::unique_ptr<StorageProvider>> GitHubTestContext::provider_for(const StorageConnection& connection) {
    const std::string account = github_token_account(connection.id);
    if (auto secret = store_->retrieve(kApplicationIdentifier, account); secret && !*secret) {
        if (auto stored = store_->store(kApplicationIdentifier, account, kToken); !stored) {
            return fail(std::move(stored.error()));
        }
    }
    auto made = create_provider_with(connection, {github_.client(&sleeper_), store_});
    if (made) {
        if (auto* github_provider = dynamic_cast<GitHubProvider*>(made->get())) github_provider->use_sleeper(sleeper_);
    }
    return made;
}

SyncDeviceOptions GitHubTestContext::device_options() {
    SyncDeviceOptions options;
    options.provider_type = ProviderType::GitHub;
    options.destination_path = std::string(kTarget);
    options.provider_factory = [this](const StorageConnection& connection) { return provider_for(connection); };
    return options;
}

void GitHubTestContext::store_secret(std::string_view secret) {
    if (auto stored = store_->store(kApplicationIdentifier, github_token_account(kConnectionId), secret); !stored) {
        throw std::runtime_error(stored.error().to_string());
    }
}

std::optional<std::string> GitHubTestContext::stored_secret() const {
    auto secret = store_->retrieve(kApplicationIdentifier, github_token_account(kConnectionId));
    return secret ? *secret : std::nullopt;
}

}  // namespace quillset::testing
