/*
 * Signs in to GitHub by device flow or pasted token, and lists, creates and probes repositories
 * for a stored connection. Both sign-in routes end in record_github_connection, which proves the
 * token by asking GitHub for its user, stores the secret and the connection row, then retires the
 * connections it replaces. The list and create calls load the token by connection id and wipe it
 * right after their one request. Where both locks are needed, the connect lock comes before the
 * database lock, and storage_changed is called once the database lock is released.
 */
#include "core/service/provider_service.hpp"

#include <mutex>
#include <ranges>

#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {
namespace {

constexpr std::string_view kContextRepositoryDescription = "Personal AI context store synchronized by Quillset";

// The destination of the newest earlier GitHub connection that has one: the
// repository chosen under an earlier sign-in carries over.
std::optional<std::string> carried_destination(const std::vector<StorageConnection>& connections) {
    // Walking from the back finds the newest only while the repository lists oldest first. For
    // destinations "me/old", "me/new" and none, in that order, the answer is "me/new".
    for (const StorageConnection& connection : connections | std::views::reverse) {
        // An empty destination counts as none, so the walk goes on past it to an older connection.
        if (connection.provider_type == ProviderType::GitHub && connection.destination_path &&
            !connection.destination_path->empty()) {
            return connection.destination_path;
        }
    }
    return std::nullopt;
}

// How a signed-in token is kept: the device flow's as OAuth credentials, a
// pasted personal access token as its own text.
enum class SecretForm : std::uint8_t { Credentials, TokenText };

Result<void> store_secret(const CredentialStore& store, const std::string& account, const std::string& token,
                          SecretForm form) {
    if (form == SecretForm::TokenText) return store.store(kApplicationIdentifier, account, token);
    // The credentials hold their own copy of the token. It is wiped whether storing succeeded or
    // failed; the caller's copy stays for the caller to wipe.
    OAuthCredentials credentials = OAuthCredentials::create(token, std::nullopt, "Bearer", std::nullopt, std::nullopt);
    auto stored = store_oauth_credentials(credentials, store, kApplicationIdentifier, account);
    wipe_secret(credentials.access_token);
    return stored;
}

// Looks the account up, then saves the connection as the only active one
// with its secret and removes the GitHub connections it replaces. Everything
// after the lookup runs under the connect lock, so a second sign-in cannot
// remove this one's connection (nor this one the second's) half-way.
Result<ConnectionResult> record_github_connection(const CoreServiceContainer& container, DevicePollStatus status,
                                                  SecretForm form, const SignInHooks& hooks) {
    // The request runs before either lock is taken, so a slow answer holds up nobody else. A token
    // GitHub refuses ends here, with nothing stored.
    auto user = container.github_client().get_user(status.access_token);
    if (!user) return fail(std::move(user.error()));

    StorageConnection connection =
        StorageConnection::create(ProviderType::GitHub, user->login, std::nullopt, container.clock());
    // Held until the function returns, while the database lock below covers only the inner block.
    std::lock_guard connecting(container.connect_lock());
    {
        auto lock = container.db().lock();
        // A failed listing does not stop the sign-in: the connection is then saved without a
        // destination.
        if (auto connections = StorageConnectionRepository::list(lock.connection())) {
            connection.destination_path = carried_destination(*connections);
        }
        // The secret goes in before the row, so a connection that can be read from the database
        // already has its token. The account name is built from the new connection's id, which
        // ties the two together.
        auto stored = store_secret(container.credential_store(), github_token_account(connection.id),
                                   status.access_token, form);
        if (!stored) return fail(std::move(stored.error()));
        if (auto saved = StorageConnectionRepository::save(lock.connection(), connection); !saved) {
            return fail(std::move(saved.error()));
        }
    }
    // By now the database lock is free, so the hook can read the saved row, but the connect lock
    // is still held.
    if (hooks.after_save) hooks.after_save(connection);
    (void)container.remove_superseded_connections(ProviderType::GitHub, connection.id);
    container.storage_changed();

    // The tokens are wiped before the status moves into the result, because the codec below writes
    // that status out as JSON.
    wipe_secret(status.access_token);
    if (status.refresh_token) wipe_secret(*status.refresh_token);
    return ConnectionResult{std::move(status), std::move(connection), std::move(*user)};
}

}  // namespace

Result<DeviceCodeResponse> start_github_device_flow(const CoreServiceContainer& container,
                                                    const std::optional<std::string>& client_id) {
    return container.github_client().start_device_flow(device_flow_client_id(client_id));
}

Result<ConnectionResult> poll_github_device_flow(const CoreServiceContainer& container,
                                                 const std::optional<std::string>& client_id,
                                                 std::string_view device_code, const SignInHooks& hooks) {
    auto status = container.github_client().poll_device_flow(device_flow_client_id(client_id), device_code);
    if (!status) return fail(std::move(status.error()));
    // An unfinished poll is a successful answer, not an error: the caller gets the status with no
    // connection and no user, and nothing is stored.
    if (status->kind != DevicePollStatus::Kind::Complete) return ConnectionResult{std::move(*status), {}, {}};
    return record_github_connection(container, std::move(*status), SecretForm::Credentials, hooks);
}

Result<ConnectionResult> authenticate_github_pat(const CoreServiceContainer& container, std::string_view token,
                                                 const SignInHooks& hooks) {
    // The pasted token is dressed as a completed poll so that both routes share one path. GitHub's
    // answer to the user lookup is what decides whether it is accepted.
    return record_github_connection(container, DevicePollStatus::complete(std::string(token), {}, {}),
                                    SecretForm::TokenText, hooks);
}

Result<std::vector<GitHubRepo>> list_github_repositories(const CoreServiceContainer& container,
                                                         std::string_view connection_id) {
    auto token = load_github_token(connection_id, container.credential_store());
    if (!token) return fail(std::move(token.error()));
    auto repositories = container.github_client().list_repositories(*token);
    // Wiped before the outcome is looked at, so a failed request does not keep the token in memory
    // either.
    wipe_secret(*token);
    return repositories;
}

Result<GitHubRepo> create_github_context_repository(const CoreServiceContainer& container,
                                                    std::string_view connection_id,
                                                    const std::optional<std::string>& repo_name,
                                                    std::optional<bool> is_private) {
    // Comparing the optional with false matches only an explicit false: an absent value passes
    // just as true does.
    if (is_private == false) {
        return fail(ErrorCode::SecurityViolation,
                    "Only private repositories are permitted for Quillset context synchronization");
    }
    // The default name stands in only for an absent name; an empty one is passed on as given.
    const CreateRepositoryRequest request{repo_name.value_or(std::string(kDefaultContextRepositoryName)), true,
                                          std::string(kContextRepositoryDescription), true};
    auto token = load_github_token(connection_id, container.credential_store());
    if (!token) return fail(std::move(token.error()));
    auto created = container.github_client().create_repository(*token, request);
    wipe_secret(*token);
    if (!created) return fail(std::move(created.error()));

    // The repository exists on GitHub whatever happens here: a connection
    // that cannot be read or saved is simply left unlinked.
    if (!created->full_name) return created;
    {
        // The row is read after the request and saved under the same lock, so the network call
        // holds no lock and the save starts from the row as it is now.
        auto lock = container.db().lock();
        auto found = StorageConnectionRepository::find_by_id(lock.connection(), connection_id);
        if (!found || !*found) return created;
        StorageConnection connection = std::move(**found);
        connection.destination_path = created->full_name;
        connection.updated_at = container.clock().now();
        if (!StorageConnectionRepository::save(lock.connection(), connection)) return created;
    }
    // Reached only when the link was saved; the earlier returns changed no row and so announce
    // nothing.
    container.storage_changed();
    return created;
}

Result<RepositoryProbeResult> probe_github_repository(const CoreServiceContainer& container,
                                                      std::string_view connection_id) {
    auto provider = container.create_provider(connection_id);
    if (!provider) return fail(std::move(provider.error()));
    if (auto connected = (*provider)->connect(); !connected) return fail(std::move(connected.error()));
    auto projects = (*provider)->discover_projects();
    if (!projects) return fail(std::move(projects.error()));
    // Projects settle the question alone; whether the store is initialized is asked only when
    // there are none.
    if (!projects->empty()) return RepositoryProbeResult{std::move(*projects)};
    auto initialized = (*provider)->is_initialized();
    if (!initialized) return fail(std::move(initialized.error()));
    // The explicit empty vector matters: it means a store set up without projects, whereas an
    // empty result would mean a brand-new repository.
    if (*initialized) return RepositoryProbeResult{std::vector<std::string>{}};
    return RepositoryProbeResult{};
}

}  // namespace quillset

namespace quillset::json {

void Codec<ConnectionResult>::write(Writer& writer, const ConnectionResult& value) {
    writer.begin_object();
    writer.key("status");
    Codec<DevicePollStatus>::write(writer, value.status);
    writer.key("connection");
    Codec<std::optional<StorageConnection>>::write(writer, value.connection);
    writer.key("user");
    Codec<std::optional<GitHubUser>>::write(writer, value.user);
    writer.end_object();
}

void Codec<RepositoryProbeResult>::write(Writer& writer, const RepositoryProbeResult& value) {
    writer.begin_object();
    writer.key("type");
    // Presence is tested, not emptiness: an empty list still writes "existing_quill_set_repo" with
    // "project_ids": [].
    if (value.project_ids) {
        writer.string("existing_quill_set_repo");
        writer.key("project_ids");
        Codec<std::vector<std::string>>::write(writer, *value.project_ids);
    } else {
        writer.string("brand_new");
    }
    writer.end_object();
}

}  // namespace quillset::json
