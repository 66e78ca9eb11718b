#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform/credential_store.hpp"
#include "core/provider/github/github_client.hpp"
#include "core/provider/provider_records.hpp"

namespace quillset {

// Diagnoses a GitHub connection without connecting it: a stored token, GitHub
// accepting it, the rate limit, and reading and pushing to the context
// repository, tested in that order; the first finding is the answer. Never
// fails and changes nothing; no token is refreshed.
ConnectionHealth check_github_health(const GitHubClient& client, const CredentialStore& store,
                                     std::string_view connection_id,
                                     const std::optional<std::string>& target_repository);

}  // namespace quillset
