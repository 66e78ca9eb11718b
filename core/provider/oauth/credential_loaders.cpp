/*
 * Moves OAuth credentials between the credential store and the callers, and picks a connection's
 * access token out of whatever form was stored. The per-provider loaders choose the account and
 * the wording for a missing entry, then share one lookup that accepts JSON or a bare token.
 * Loading full credentials is stricter and accepts JSON only. Store failures are passed on
 * unchanged, and serialized text is wiped once it has been used.
 */
#include "core/provider/oauth/credential_loaders.hpp"

#include <fmt/format.h>

#include "core/common/application_identifier.hpp"
#include "core/common/json/codec.hpp"

namespace quillset {

namespace {

// Covers the two tokens only; the token type, expiry and scope are left as they are.
void wipe(OAuthCredentials& credentials) {
    wipe_secret(credentials.access_token);
    if (credentials.refresh_token) wipe_secret(*credentials.refresh_token);
}

// The access token of a stored secret: the JSON form's accessToken, else the
// secret itself. The secret is consumed.
std::string access_token_of(std::string secret) {
    // Failing to parse is not an error here: a pasted token such as `ghp_plain_token` is not JSON
    // and is returned as it stands.
    auto parsed = json::parse<OAuthCredentials>(secret);
    if (!parsed) {
        return secret;
    }
    wipe_secret(secret);
    // The token has to be moved out before the wipe, which would otherwise clear the value being
    // returned.
    std::string token = std::move(parsed->access_token);
    wipe(*parsed);
    return token;
}

// The caller supplies the message for a missing entry, since only it knows the connection and
// provider.
Result<std::string> load_access_token(std::string_view account, const CredentialStore& store,
                                      std::string missing_message) {
    auto secret = store.retrieve(kApplicationIdentifier, account);
    if (!secret) {
        return fail(std::move(secret.error()));
    }
    // The result has two layers: the outer one tells whether the store could be read, the inner
    // one whether it had an entry.
    if (!*secret) {
        return fail(ErrorCode::SecurityViolation, std::move(missing_message));
    }
    return access_token_of(std::move(**secret));
}

}  // namespace

Result<std::optional<OAuthCredentials>> load_oauth_credentials(const CredentialStore& store, std::string_view service,
                                                               std::string_view account) {
    auto secret = store.retrieve(service, account);
    if (!secret) {
        return fail(std::move(secret.error()));
    }
    if (!*secret) {
        return std::optional<OAuthCredentials>();
    }
    auto parsed = json::parse<OAuthCredentials>(**secret);
    // Placed after the parse, which still needs the text, and before the check, so that the text
    // is cleared on both outcomes.
    wipe_secret(**secret);
    if (!parsed) {
        return fail(ErrorCode::SecurityViolation, "Failed to parse OAuth credentials: " + parsed.error().to_string());
    }
    return std::optional<OAuthCredentials>(std::move(*parsed));
}

Result<void> store_oauth_credentials(const OAuthCredentials& credentials, const CredentialStore& store,
                                     std::string_view service, std::string_view account) {
    auto text = json::write_compact(credentials);
    if (!text) {
        return fail(ErrorCode::InternalError, "Failed to serialize OAuth credentials: " + text.error().message);
    }
    auto stored = store.store(service, account, *text);
    // Runs whether or not the store accepted the text; `stored` already holds the outcome.
    wipe_secret(*text);
    return stored;
}

Result<std::string> load_github_token(std::string_view connection_id, const CredentialStore& store) {
    // The connection's own entry always wins; the legacy entry is only a fallback.
    auto own = store.retrieve(kApplicationIdentifier, github_token_account(connection_id));
    // A store that cannot be read ends the lookup here. Only a missing entry leads on to the
    // legacy account.
    if (!own) {
        return fail(std::move(own.error()));
    }
    if (*own) {
        return access_token_of(std::move(**own));
    }
    // The message names the connection although the account looked up is the legacy one, because
    // by now both entries are missing.
    return load_access_token(kLegacyGitHubTokenAccount, store,
                             fmt::format("No GitHub token found in secure storage for connection '{}'", connection_id));
}

Result<std::string> load_google_drive_credentials(std::string_view connection_id, const CredentialStore& store) {
    return load_access_token(credential_account_name(ProviderType::GoogleDrive, connection_id), store,
                             fmt::format("No Google Drive credentials found for connection '{}'", connection_id));
}

Result<std::string> load_dropbox_credentials(std::string_view connection_id, const CredentialStore& store) {
    return load_access_token(
        credential_account_name(ProviderType::Dropbox, connection_id), store,
        fmt::format("No Dropbox credentials found in secure storage for connection '{}'", connection_id));
}

}  // namespace quillset
