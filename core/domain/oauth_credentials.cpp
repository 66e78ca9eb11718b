/*
 * Builds OAuth token sets, describes their JSON form in one table, and names the account under
 * which a connection's secret is kept. An account name depends on nothing but the provider and the
 * connection id, so the same pair finds the same secret again, and a changed prefix would leave
 * stored secrets behind.
 */
#include "core/domain/oauth_credentials.hpp"

#include <fmt/format.h>

#include "core/common/json/codec.hpp"

namespace quillset {

OAuthCredentials OAuthCredentials::create(std::string access_token, std::optional<std::string> refresh_token,
                                          std::string token_type, std::optional<Timestamp> expires_at,
                                          std::optional<std::string> scope) {
    return OAuthCredentials{std::move(access_token), std::move(refresh_token), std::move(token_type), expires_at,
                            std::move(scope)};
}

const json::Record<OAuthCredentials>& OAuthCredentials::json_record() {
    // Built on the first call and shared from then on; the language makes this initialization
    // thread-safe. The keys are the stored format, so renaming one cuts off credentials already
    // saved.
    static const auto record = json::Record<OAuthCredentials>("OAuthCredentials")
                                   .required("accessToken", &OAuthCredentials::access_token)
                                   .optional("refreshToken", &OAuthCredentials::refresh_token)
                                   .required("tokenType", &OAuthCredentials::token_type)
                                   .optional("expiresAt", &OAuthCredentials::expires_at)
                                   .optional("scope", &OAuthCredentials::scope);
    return record;
}

std::string credential_account_name(ProviderType type, std::string_view connection_id) {
    switch (type) {
        case ProviderType::GitHub: return github_token_account(connection_id);
        case ProviderType::GoogleDrive: return fmt::format("gdrive_token_{}", connection_id);
        case ProviderType::ICloudDrive: return fmt::format("icloud_{}", connection_id);
        case ProviderType::Dropbox: return fmt::format("dropbox_token_{}", connection_id);
    }
    // Reached just for a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new provider has no case.
    return fmt::format("github_token_{}", connection_id);
}

std::string github_token_account(std::string_view connection_id) {
    return fmt::format("github_token_{}", connection_id);
}

}  // namespace quillset
