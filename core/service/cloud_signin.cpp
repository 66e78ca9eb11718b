#include "core/service/cloud_signin.hpp"

#include <mutex>

#include "core/common/application_identifier.hpp"
#include "core/common/redaction.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/oauth/token_request.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {
namespace {

constexpr std::string_view kGoogleDriveUserFallback = "google_drive_user";
constexpr std::string_view kGoogleDriveTokenScope = "https://www.googleapis.com/auth/drive.file";
constexpr std::string_view kDropboxTokenScope = "files.content.read files.content.write";

// The exchange's answer as stored: the type is always "Bearer" and the expiry
// is read now, after the account check.
template <typename TokenAnswer>
OAuthCredentials credentials_from(TokenAnswer& answer, const Clock& clock) {
    std::optional<Timestamp> expires_at;
    if (answer.expires_in) expires_at = expiry_after(clock.now(), *answer.expires_in);
    return OAuthCredentials::create(std::move(answer.access_token), std::move(answer.refresh_token), "Bearer",
                                    expires_at, std::move(answer.scope));
}

}  // namespace

Result<StorageConnection> save_oauth_connection(const CoreServiceContainer& container, ProviderType type,
                                                std::string_view account_name, std::string_view destination,
                                                OAuthCredentials credentials, EarlierConnections earlier,
                                                const SignInHooks& hooks) {
    StorageConnection connection = StorageConnection::create(type, account_name, destination, container.clock());
    std::lock_guard connecting(container.connect_lock());
    auto stored = store_oauth_credentials(credentials, container.credential_store(), kApplicationIdentifier,
                                          credential_account_name(type, connection.id));
    wipe_secret(credentials.access_token);
    if (credentials.refresh_token) wipe_secret(*credentials.refresh_token);
    if (!stored) return fail(std::move(stored.error()));
    {
        auto lock = container.db().lock();
        if (auto saved = StorageConnectionRepository::save(lock.connection(), connection); !saved) {
            return fail(std::move(saved.error()));
        }
    }
    if (hooks.after_save) hooks.after_save(connection);
    if (earlier == EarlierConnections::Remove) (void)container.remove_superseded_connections(type, connection.id);
    container.storage_changed();
    return connection;
}

Result<std::string> google_drive_account_name(const CoreServiceContainer& container, std::string_view access_token) {
    auto about = container.google_drive_client().get_about(access_token);
    if (!about) {
        return fail(ErrorCode::ProviderError, "Failed to retrieve Google user profile: " + about.error().to_string());
    }
    if (about->user && about->user->emailAddress) return std::move(*about->user->emailAddress);
    return std::string(kGoogleDriveUserFallback);
}

Result<std::string> dropbox_account_name(const CoreServiceContainer& container, std::string_view access_token) {
    auto account = container.dropbox_client().get_current_account(access_token);
    if (!account) return fail(std::move(account.error()));
    return std::move(account->name.display_name);
}

std::string google_sign_in_client_id() {
    return google_client_id().value_or(std::string(kGoogleClientIdPlaceholder));
}

std::string dropbox_sign_in_client_id() {
    return dropbox_client_id().value_or(std::string(kDropboxClientIdPlaceholder));
}

namespace {

// A code exchange's tokens saved as a connection of the account they open;
// the access token is wiped when the account cannot be read.
template <typename TokenAnswer>
Result<StorageConnection> save_exchanged_tokens(
    const CoreServiceContainer& container, ProviderType type, Result<TokenAnswer> answer,
    Result<std::string> (*account_name)(const CoreServiceContainer&, std::string_view),
    std::string_view default_folder, const std::optional<std::string>& destination, EarlierConnections earlier,
    const SignInHooks& hooks) {
    if (!answer) return fail(std::move(answer.error()));
    auto account = account_name(container, answer->access_token);
    if (!account) {
        wipe_secret(answer->access_token);
        return fail(std::move(account.error()));
    }
    return save_oauth_connection(container, type, *account, destination.value_or(std::string(default_folder)),
                                 credentials_from(*answer, container.clock()), earlier, hooks);
}

}  // namespace

Result<StorageConnection> finish_google_drive_sign_in(const CoreServiceContainer& container, std::string_view client_id,
                                                      std::string_view code, std::string_view code_verifier,
                                                      std::string_view redirect_uri,
                                                      const std::optional<std::string>& destination,
                                                      EarlierConnections earlier, const SignInHooks& hooks) {
    return save_exchanged_tokens(container, ProviderType::GoogleDrive,
                                 container.google_drive_client().exchange_code(client_id, google_client_secret(), code,
                                                                               code_verifier, redirect_uri),
                                 &google_drive_account_name, kDefaultGoogleDriveFolder, destination, earlier, hooks);
}

Result<StorageConnection> complete_google_drive_oauth(const CoreServiceContainer& container, std::string_view code,
                                                      std::string_view code_verifier, std::string_view redirect_uri,
                                                      const std::optional<std::string>& destination,
                                                      const SignInHooks& hooks) {
    return finish_google_drive_sign_in(container, google_sign_in_client_id(), code, code_verifier, redirect_uri,
                                       destination, EarlierConnections::Remove, hooks);
}

Result<StorageConnection> authenticate_google_drive_token(const CoreServiceContainer& container,
                                                          std::string_view access_token,
                                                          const std::optional<std::string>& refresh_token,
                                                          const std::optional<std::string>& destination,
                                                          const SignInHooks& hooks) {
    auto account = google_drive_account_name(container, access_token);
    if (!account) return fail(std::move(account.error()));
    return save_oauth_connection(
        container, ProviderType::GoogleDrive, *account, destination.value_or(std::string(kDefaultGoogleDriveFolder)),
        OAuthCredentials::create(std::string(access_token), refresh_token, "Bearer", std::nullopt,
                                 std::string(kGoogleDriveTokenScope)),
        EarlierConnections::Remove, hooks);
}

Result<StorageConnection> finish_dropbox_sign_in(const CoreServiceContainer& container, std::string_view client_id,
                                                 std::string_view code, std::string_view code_verifier,
                                                 std::string_view redirect_uri,
                                                 const std::optional<std::string>& destination,
                                                 EarlierConnections earlier, const SignInHooks& hooks) {
    return save_exchanged_tokens(container, ProviderType::Dropbox,
                                 container.dropbox_client().exchange_code(client_id, dropbox_client_secret(), code,
                                                                          code_verifier, redirect_uri),
                                 &dropbox_account_name, kDefaultDropboxFolder, destination, earlier, hooks);
}

Result<StorageConnection> complete_dropbox_oauth(const CoreServiceContainer& container, std::string_view code,
                                                 std::string_view code_verifier, std::string_view redirect_uri,
                                                 const std::optional<std::string>& destination,
                                                 const SignInHooks& hooks) {
    return finish_dropbox_sign_in(container, dropbox_sign_in_client_id(), code, code_verifier, redirect_uri,
                                  destination, EarlierConnections::Remove, hooks);
}

Result<StorageConnection> authenticate_dropbox_token(const CoreServiceContainer& container,
                                                     std::string_view access_token,
                                                     const std::optional<std::string>& refresh_token,
                                                     const std::optional<std::string>& destination,
                                                     const SignInHooks& hooks) {
    auto account = dropbox_account_name(container, access_token);
    if (!account) return fail(std::move(account.error()));
    return save_oauth_connection(container, ProviderType::Dropbox, *account,
                                 destination.value_or(std::string(kDefaultDropboxFolder)),
                                 OAuthCredentials::create(std::string(access_token), refresh_token, "Bearer",
                                                          std::nullopt, std::string(kDropboxTokenScope)),
                                 EarlierConnections::Remove, hooks);
}

Result<ConnectionHealth> get_connection_health(const CoreServiceContainer& container, std::string_view connection_id) {
    auto provider = container.create_provider(connection_id);
    if (!provider) return fail(std::move(provider.error()));
    return (*provider)->health_check();
}

}  // namespace quillset
