#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/domain/project.hpp"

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

}  // namespace quillset
