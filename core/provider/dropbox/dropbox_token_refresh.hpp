#pragma once

#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"

namespace quillset {

// Renews a Dropbox connection's access token once with its stored refresh
// token at the client's token endpoint, stores the new credentials under
// "dropbox_token_<id>" (keeping the stored refresh token and scope when the
// answer brings none) and answers the new access token. A failure stores nothing.
Result<std::string> refresh_dropbox_token(const DropboxClient& client, const CredentialStore& store,
                                          std::string_view connection_id, const Clock& clock);

}  // namespace quillset
