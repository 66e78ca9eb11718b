#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/platform/credential_store.hpp"

namespace quillset {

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
