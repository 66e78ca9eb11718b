#pragma once

#include <string>
#include <string_view>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/github/github_client.hpp"

namespace quillset {

// Renews the connection's OAuth token at GitHub's web endpoint with the stored
// refresh token, stores the new credentials under the connection's own entry
// ("github_token_<id>") and answers the new access token. The client
// identifier comes from QUILLSET_GITHUB_CLIENT_ID as given (no ".env"), else
// the built-in one. A failure changes nothing in the store.
Result<std::string> refresh_github_token(const GitHubClient& client, const CredentialStore& store,
                                         std::string_view connection_id,
                                         const Clock& clock = SystemClock::instance());

}  // namespace quillset
