#include "core/provider/github/token_refresh.hpp"

#include <fmt/format.h>

#include "core/common/json/codec.hpp"
#include "core/common/application_identifier.hpp"
#include "core/common/environment.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/http/status_text.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/oauth/token_responses.hpp"
#include "core/provider/records/answer_shape.hpp"

namespace quillset {
namespace {

constexpr std::string_view kRefreshFailed = "Cannot refresh GitHub token: ";

// The stored credentials; a connection entry that cannot be read (store
// failure, or not the credentials form) falls back to the older shared entry.
Result<std::optional<OAuthCredentials>> load_refresh_credentials(const CredentialStore& store,
                                                                 const std::string& account) {
    auto own = load_oauth_credentials(store, kApplicationIdentifier, account);
    if (own) return own;
    return load_oauth_credentials(store, kApplicationIdentifier, kLegacyGitHubTokenAccount);
}

std::string refresh_client_id() {
    const std::string variable(kGitHubClientIdVariable);
    if (auto value = environment_text(variable.c_str())) return *value;
    return std::string(builtin_github_client_id());
}

// Now plus the lifetime, or none when that lies past the last representable time.
std::optional<Timestamp> expiry_after(const Clock& clock, std::uint64_t seconds) {
    const Timestamp now = clock.now();
    const std::int64_t room = Timestamp::max_value().unix_seconds() - now.unix_seconds();
    if (room < 0 || seconds > static_cast<std::uint64_t>(room)) return std::nullopt;
    return now.plus_seconds(static_cast<std::int64_t>(seconds));
}

}  // namespace

Result<std::string> refresh_github_token(const GitHubClient& client, const CredentialStore& store,
                                         std::string_view connection_id, const Clock& clock) {
    const std::string account = github_token_account(connection_id);
    auto loaded = load_refresh_credentials(store, account);
    if (!loaded) return fail(std::move(loaded.error()));
    if (!*loaded) {
        return fail(ErrorCode::SecurityViolation, fmt::format("{}No OAuth refresh credentials found", kRefreshFailed));
    }
    OAuthCredentials stored = std::move(**loaded);
    if (!stored.refresh_token) {
        wipe_secret(stored.access_token);
        return fail(ErrorCode::SecurityViolation,
                    fmt::format("{}No refresh token stored in credentials", kRefreshFailed));
    }

    http::HttpRequest request = http::HttpRequest::post(client.web_base() + "/login/oauth/access_token");
    request.header("Accept", "application/json");
    request.form({{"client_id", refresh_client_id()},
                  {"grant_type", "refresh_token"},
                  {"refresh_token", *stored.refresh_token}});
    const http::HttpResult sent = client.http().send(request);
    if (request.body) wipe_secret(*request.body);
    if (!sent) {
        return fail(AppError::provider("Failed to reach GitHub OAuth service for token refresh: " + sent.error().message));
    }
    if (!sent->is_success()) {
        return fail(AppError::provider(fmt::format("GitHub token refresh request failed with HTTP {}: {}",
                                                   http::status_text(sent->status), sent->text())));
    }
    const auto bytes = sent->bytes();
    if (!bytes) return fail(AppError::provider("Failed to parse GitHub token refresh response: " + bytes.error()));
    auto answer = json::parse<DeviceTokenResponse>(*bytes);
    if (!answer) {
        return fail(AppError::provider("Failed to parse GitHub token refresh response: " + answer.error().to_string()));
    }
    if (answer->error) {
        return fail(AppError::provider("GitHub token refresh failed: " +
                                       answer->error_description.value_or(*answer->error)));
    }
    if (!answer->access_token || answer->access_token->empty()) {
        return fail(AppError::provider("GitHub token refresh response did not contain an access_token: " +
                                       answer_shape(*bytes)));
    }

    OAuthCredentials renewed = OAuthCredentials::create(
        *answer->access_token, answer->refresh_token ? answer->refresh_token : stored.refresh_token,
        answer->token_type.value_or("bearer"),
        answer->expires_in ? expiry_after(clock, *answer->expires_in) : std::nullopt,
        answer->scope ? answer->scope : stored.scope);
    auto saved = store_oauth_credentials(renewed, store, kApplicationIdentifier, account);
    wipe_secret(stored.access_token);
    wipe_secret(*stored.refresh_token);
    if (renewed.refresh_token) wipe_secret(*renewed.refresh_token);
    if (!saved) return fail(std::move(saved.error()));
    return std::move(renewed.access_token);
}

}  // namespace quillset
