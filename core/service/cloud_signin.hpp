#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/domain/project.hpp"
#include "core/provider/provider_records.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/provider_service.hpp"

namespace quillset {

inline constexpr std::string_view kDefaultGoogleDriveFolder = "Quillset";
inline constexpr std::string_view kDefaultDropboxFolder = "/Apps/Quillset";

// What happens to the earlier connections of the type once the new one is saved.
enum class EarlierConnections : std::uint8_t { KeepInactive, Remove };

// Stores the credentials under the new connection's account, then saves the
// connection as the only active one and, when asked, removes the earlier
// connections of its type with their secrets. All of it runs under the
// connect lock, so two sign-ins of one type cannot remove each other's new
// connection. A failed save leaves the stored secret behind.
Result<StorageConnection> save_oauth_connection(const CoreServiceContainer& container, ProviderType type,
                                                std::string_view account_name, std::string_view destination,
                                                OAuthCredentials credentials, EarlierConnections earlier,
                                                const SignInHooks& hooks = {});

// ---- Google Drive: the code of a browser sign-in the front end started, or a pasted token

Result<StorageConnection> complete_google_drive_oauth(const CoreServiceContainer& container, std::string_view code,
                                                      std::string_view code_verifier, std::string_view redirect_uri,
                                                      const std::optional<std::string>& destination,
                                                      const SignInHooks& hooks = {});
Result<StorageConnection> authenticate_google_drive_token(const CoreServiceContainer& container,
                                                          std::string_view access_token,
                                                          const std::optional<std::string>& refresh_token,
                                                          const std::optional<std::string>& destination,
                                                          const SignInHooks& hooks = {});

// ---- Dropbox: the same two

Result<StorageConnection> complete_dropbox_oauth(const CoreServiceContainer& container, std::string_view code,
                                                 std::string_view code_verifier, std::string_view redirect_uri,
                                                 const std::optional<std::string>& destination,
                                                 const SignInHooks& hooks = {});
Result<StorageConnection> authenticate_dropbox_token(const CoreServiceContainer& container,
                                                     std::string_view access_token,
                                                     const std::optional<std::string>& refresh_token,
                                                     const std::optional<std::string>& destination,
                                                     const SignInHooks& hooks = {});

// The health of the stored connection's own provider, whatever its type;
// the provider loads its credentials itself.
Result<ConnectionHealth> get_connection_health(const CoreServiceContainer& container, std::string_view connection_id);

// ---- what the sign-ins share with the one-command flows

// The configured client identifier, or the placeholder itself when none is.
std::string google_sign_in_client_id();
std::string dropbox_sign_in_client_id();

// The code of a browser sign-in exchanged once at the service's token
// endpoint (with the configured client secret, if any), the account checked
// with the new token and the connection recorded as `save_oauth_connection` does.
Result<StorageConnection> finish_google_drive_sign_in(const CoreServiceContainer& container, std::string_view client_id,
                                                      std::string_view code, std::string_view code_verifier,
                                                      std::string_view redirect_uri,
                                                      const std::optional<std::string>& destination,
                                                      EarlierConnections earlier, const SignInHooks& hooks = {});
Result<StorageConnection> finish_dropbox_sign_in(const CoreServiceContainer& container, std::string_view client_id,
                                                 std::string_view code, std::string_view code_verifier,
                                                 std::string_view redirect_uri,
                                                 const std::optional<std::string>& destination,
                                                 EarlierConnections earlier, const SignInHooks& hooks = {});

// The Drive account's e-mail ("google_drive_user" without one); a failed
// lookup is PROVIDER_ERROR "Failed to retrieve Google user profile: <error>".
Result<std::string> google_drive_account_name(const CoreServiceContainer& container, std::string_view access_token);
// The Dropbox account's display name; a failed lookup is passed on unchanged.
Result<std::string> dropbox_account_name(const CoreServiceContainer& container, std::string_view access_token);

}  // namespace quillset
