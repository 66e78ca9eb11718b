#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/domain/error.hpp"
#include "core/domain/project.hpp"
#include "core/platform/credential_store.hpp"

namespace quillset {

// The token set of an OAuth connection, stored as compact JSON in the
// credential store: {"accessToken","refreshToken","tokenType","expiresAt","scope"},
// every member always written, absent values as null.
struct OAuthCredentials {
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::string token_type;
    std::optional<Timestamp> expires_at;
    std::optional<std::string> scope;

    // Takes the values as given: no checks, no trimming.
    static OAuthCredentials create(std::string access_token, std::optional<std::string> refresh_token,
                                   std::string token_type, std::optional<Timestamp> expires_at,
                                   std::optional<std::string> scope);

    static const json::Record<OAuthCredentials>& json_record();

    bool operator==(const OAuthCredentials&) const = default;
};

// The account of a connection's secret: "github_token_<id>", "gdrive_token_<id>",
// "icloud_<id>" (only ever deleted) or "dropbox_token_<id>".
std::string credential_account_name(ProviderType type, std::string_view connection_id);
std::string github_token_account(std::string_view connection_id);
// The GitHub secret of older versions, read only when a connection has none of its own.
inline constexpr std::string_view kLegacyGitHubTokenAccount = "github_token";

// None when there is no entry; a secret that is not the JSON form is a SecurityViolation.
Result<std::optional<OAuthCredentials>> load_oauth_credentials(const CredentialStore& store, std::string_view service,
                                                               std::string_view account);
Result<void> store_oauth_credentials(const OAuthCredentials& credentials, const CredentialStore& store,
                                     std::string_view service, std::string_view account);

// The access token of a connection. A stored secret is either the JSON form
// of OAuthCredentials or a bare token (a pasted personal access token).
Result<std::string> load_github_token(std::string_view connection_id, const CredentialStore& store);
Result<std::string> load_google_drive_credentials(std::string_view connection_id, const CredentialStore& store);
Result<std::string> load_dropbox_credentials(std::string_view connection_id, const CredentialStore& store);

}  // namespace quillset
