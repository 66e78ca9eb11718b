#include "core/provider/dropbox/dropbox_token_refresh.hpp"

#include <fmt/format.h>

#include "core/common/application_identifier.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/redaction.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/oauth/token_request.hpp"
#include "core/provider/oauth/token_responses.hpp"
#include "core/provider/records/answer_shape.hpp"

namespace quillset {
namespace {

constexpr std::string_view kCannotRefresh = "Cannot refresh Dropbox token: ";

}  // namespace

Result<std::string> refresh_dropbox_token(const DropboxClient& client, const CredentialStore& store,
                                          std::string_view connection_id, const Clock& clock) {
    const std::string account = credential_account_name(ProviderType::Dropbox, connection_id);
    auto loaded = load_oauth_credentials(store, kApplicationIdentifier, account);
    if (!loaded) return fail(std::move(loaded.error()));
    if (!*loaded) {
        return fail(ErrorCode::SecurityViolation, fmt::format("{}No OAuth refresh credentials found", kCannotRefresh));
    }
    OAuthCredentials stored = std::move(**loaded);
    if (!stored.refresh_token) {
        wipe_secret(stored.access_token);
        return fail(ErrorCode::SecurityViolation,
                    fmt::format("{}No refresh token stored in credentials", kCannotRefresh));
    }

    http::FormFields form{{"grant_type", "refresh_token"},
                          {"refresh_token", *stored.refresh_token},
                          {"client_id", dropbox_client_id().value_or(std::string(kDropboxClientIdPlaceholder))}};
    if (auto secret = dropbox_client_secret()) form.push_back({"client_secret", std::move(*secret)});
    http::HttpRequest request = http::HttpRequest::post(client.token_url());
    request.header("User-Agent", std::string(DropboxClient::kUserAgent));
    request.header("Accept", "application/json");
    request.form(form);
    for (auto& field : form) wipe_secret(field.value);
    const http::HttpResult sent = client.http().send(request);
    if (request.body) wipe_secret(*request.body);
    wipe_secret(stored.access_token);
    if (!sent) {
        wipe_secret(*stored.refresh_token);
        return fail(AppError::provider("Failed to send Dropbox token refresh request: " + sent.error().message));
    }
    const std::string body = sent->text();
    if (!sent->is_success()) {
        wipe_secret(*stored.refresh_token);
        // The body can quote the refresh token back; it reaches the user and the log.
        return fail(ErrorCode::SecurityViolation, fmt::format("Dropbox token refresh failed (HTTP {}): {}",
                                                              sent->status, redact_log_text(body)));
    }
    auto answer = json::parse<DropboxTokenResponse>(sent->bytes().value_or(""));
    if (!answer) {
        wipe_secret(*stored.refresh_token);
        return fail(ErrorCode::SerializationError,
                    "Failed to parse Dropbox token refresh response: " + answer.error().to_string());
    }
    if (answer->access_token.empty()) {
        // Stored, it would replace a token that may still work with one that never can.
        wipe_secret(*stored.refresh_token);
        if (answer->refresh_token) wipe_secret(*answer->refresh_token);
        return fail(AppError::provider("Dropbox token refresh response carries no access token: " + answer_shape(body)));
    }

    OAuthCredentials renewed = OAuthCredentials::create(
        answer->access_token, answer->refresh_token ? answer->refresh_token : stored.refresh_token, answer->token_type,
        answer->expires_in ? expiry_after(clock.now(), *answer->expires_in) : std::nullopt,
        answer->scope ? answer->scope : stored.scope);
    auto saved = store_oauth_credentials(renewed, store, kApplicationIdentifier, account);
    wipe_secret(*stored.refresh_token);
    if (renewed.refresh_token) wipe_secret(*renewed.refresh_token);
    if (answer->refresh_token) wipe_secret(*answer->refresh_token);
    wipe_secret(answer->access_token);
    if (!saved) return fail(std::move(saved.error()));
    return std::move(renewed.access_token);
}

}  // namespace quillset
