// Renews a connection's stored Google credentials with their refresh token.
#include "core/common/application_identifier.hpp"
#include "core/common/json/json.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/oauth/token_request.hpp"

namespace quillset {

Result<std::string> GoogleDriveProvider::refresh_access_token() {
    const std::string account = credential_account_name(ProviderType::GoogleDrive, connection_id_);
    auto secret = credential_store_->retrieve(kApplicationIdentifier, account);
    if (!secret) return fail(std::move(secret.error()));
    if (!*secret) {
        return fail(ErrorCode::SecurityViolation,
                    "Cannot refresh Google Drive token: No OAuth refresh credentials found in keyring");
    }
    auto stored = json::parse<OAuthCredentials>(**secret);
    if (!stored) return fail(ErrorCode::SecurityViolation, "Stored credentials do not contain OAuth refresh metadata");
    if (!stored->refresh_token) {
        return fail(ErrorCode::SecurityViolation,
                    "Cannot refresh Google Drive token: No refresh token stored in credentials");
    }

    const std::string client_id = google_client_id().value_or(std::string(kGoogleClientIdPlaceholder));
    auto answer = client_.request_token_refresh(client_id, google_client_secret(), *stored->refresh_token);
    if (!answer) return fail(std::move(answer.error()));

    std::optional<Timestamp> expires_at;
    if (answer->expires_in) expires_at = expiry_after(clock_->now(), *answer->expires_in);
    const OAuthCredentials renewed = OAuthCredentials::create(
        answer->access_token, answer->refresh_token ? answer->refresh_token : stored->refresh_token,
        answer->token_type, expires_at, answer->scope ? answer->scope : stored->scope);
    if (auto saved = store_oauth_credentials(renewed, *credential_store_, kApplicationIdentifier, account); !saved) {
        return fail(std::move(saved.error()));
    }
    return renewed.access_token;
}

}  // namespace quillset
