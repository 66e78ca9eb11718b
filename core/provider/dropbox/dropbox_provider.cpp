#include "core/provider/dropbox/dropbox_provider.hpp"

#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "core/common/application_identifier.hpp"
#include "core/common/unicode.hpp"
#include "core/provider/dropbox/dropbox_look.hpp"
#include "core/provider/dropbox/dropbox_manifest_file.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/dropbox/dropbox_put_back.hpp"
#include "core/provider/dropbox/dropbox_store_edits.hpp"
#include "core/provider/dropbox/dropbox_token_refresh.hpp"
#include "core/provider/oauth/credential_loaders.hpp"

namespace quillset {
namespace {

// The account's shown name: its display name, else its e-mail.
std::string shown_name(const DropboxAccount& account) {
    return account.name.display_name.empty() ? account.email : account.name.display_name;
}

// Whether a refresh token is stored for the connection, so that connecting renews an expired token.
bool can_renew(const CredentialStore& store, std::string_view connection_id) {
    auto stored = load_oauth_credentials(store, kApplicationIdentifier,
                                         credential_account_name(ProviderType::Dropbox, connection_id));
    if (!stored || !*stored) return false;
    const bool renewable = (*stored)->refresh_token.has_value();
    wipe_secret((*stored)->access_token);
    if (renewable) wipe_secret(*(*stored)->refresh_token);
    return renewable;
}

// The health of a connection whose token Dropbox refused, saying whether the
// next connection renews it or what the user has to do.
ConnectionHealth refused_token_health(const AppError& error, const CredentialStore& store,
                                      std::string_view connection_id) {
    if (error.reason == ErrorReason::CredentialRejected) {
        if (can_renew(store, connection_id)) {
            return {ConnectionHealthState::Degraded,
                    "Dropbox access token expired: the next sync renews it with the stored refresh token", std::nullopt};
        }
        return {ConnectionHealthState::Disconnected,
                "Dropbox access token expired and cannot be renewed: reconnect Dropbox", std::nullopt};
    }
    // The refusal names its cause: revoked, a missing permission, a suspended account.
    return {ConnectionHealthState::Disconnected, error.message, std::nullopt};
}

}  // namespace

std::optional<std::string> RevisionTokens::find(std::string_view project_key) const {
    std::shared_lock lock(mutex_);
    const auto found = tokens_.find(project_key);
    if (found == tokens_.end()) return std::nullopt;
    return found->second;
}

void RevisionTokens::set(std::string project_key, std::string revision) {
    std::unique_lock lock(mutex_);
    tokens_.insert_or_assign(std::move(project_key), std::move(revision));
}

void RevisionTokens::clear() {
    std::unique_lock lock(mutex_);
    tokens_.clear();
}

DropboxProvider DropboxProvider::create(DropboxClient client, std::string connection_id,
                                        const std::optional<std::string>& destination_path,
                                        std::optional<std::string> account_name,
                                        std::shared_ptr<const CredentialStore> credential_store) {
    // A destination is kept exactly as given once it holds more than white space.
    std::string root = destination_path && !unicode::trim(*destination_path).empty() ? *destination_path
                                                                                      : std::string(kDefaultRoot);
    return DropboxProvider(std::move(client), std::move(connection_id), std::move(root), std::move(account_name),
                           std::move(credential_store));
}

DropboxProvider::DropboxProvider(DropboxClient client, std::string connection_id, std::string root_path,
                                 std::optional<std::string> account_name,
                                 std::shared_ptr<const CredentialStore> credential_store)
    : client_(std::move(client)),
      connection_id_(std::move(connection_id)),
      root_path_(std::move(root_path)),
      account_name_(std::move(account_name)),
      credential_store_(std::move(credential_store)) {}

ProviderCapabilities DropboxProvider::capabilities() const { return provider_capabilities(ProviderType::Dropbox); }

Result<void> DropboxProvider::connect() {
    auto token = load_dropbox_credentials(connection_id_, *credential_store_);
    if (!token) return fail(std::move(token.error()));
    auto account = client_.get_current_account(*token);
    wipe_secret(*token);
    // Only a token Dropbox says expired is renewed, and only once: a revoked
    // token, a missing permission or a suspended account stay as they are.
    if (!account && account.error().reason == ErrorReason::CredentialRejected) {
        auto renewed = refresh_dropbox_token(client_, *credential_store_, connection_id_, *clock_);
        if (!renewed) return fail(std::move(renewed.error()));
        account = client_.get_current_account(*renewed);
        wipe_secret(*renewed);
    }
    if (!account) return fail(std::move(account.error()));
    account_name_ = shown_name(*account);
    connected_ = true;
    return {};
}

Result<void> DropboxProvider::disconnect() {
    connected_ = false;
    revision_tokens_->clear();
    return {};
}

Result<ConnectionHealth> DropboxProvider::health_check() {
    auto token = load_dropbox_credentials(connection_id_, *credential_store_);
    if (!token) return ConnectionHealth{ConnectionHealthState::Disconnected, token.error().message, std::nullopt};
    const auto start = std::chrono::steady_clock::now();
    auto account = client_.get_current_account(*token);
    wipe_secret(*token);
    if (account) {
        const auto elapsed = std::chrono::steady_clock::now() - start;
        return ConnectionHealth{
            ConnectionHealthState::Healthy, fmt::format("Connected as {}", shown_name(*account)),
            static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count())};
    }
    if (account.error().code == ErrorCode::SecurityViolation) {
        return refused_token_health(account.error(), *credential_store_, connection_id_);
    }
    return ConnectionHealth{ConnectionHealthState::Error,
                            fmt::format("Dropbox health check failed: {}", account.error().message), std::nullopt};
}

Result<std::string> DropboxProvider::open() const {
    if (!connected_) return fail(provider_not_connected_error(ProviderType::Dropbox));
    return load_dropbox_credentials(connection_id_, *credential_store_);
}

Result<std::optional<CloudManifest>> DropboxProvider::read_manifest(std::string_view project_key) {
    auto read = read_versioned_manifest(project_key);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->manifest);
}

Result<VersionedManifest> DropboxProvider::read_versioned_manifest(std::string_view project_key) {
    auto token = open();
    if (!token) return fail(std::move(token.error()));
    auto read = read_and_look(*token, project_key);
    wipe_secret(*token);
    if (!read) return fail(std::move(read.error()));
    last_reads_.insert_or_assign(std::string(project_key), *read);
    return std::move(*read);
}

std::string DropboxProvider::manifest_memory_key(std::string_view project_key) const {
    return fmt::format("dropbox:{}:{}", connection_id_,
                       unicode::to_lower(dropbox_project_folder(root_path_, project_key).value_or("")));
}

Result<VersionedManifest> DropboxProvider::read_and_look(std::string_view token, std::string_view project_key) const {
    auto folder = dropbox_project_folder(root_path_, project_key);
    if (!folder) return fail(std::move(folder.error()));
    const auto& looks = store_looks();
    auto looked = look_at_dropbox_folder(client_, token, *folder, looks ? looks->recall(project_key) : nullptr);
    if (!looked) return fail(std::move(looked.error()));
    const auto listed = looked->look.files.find(std::string(CloudManifest::kFileName));
    std::optional<Timestamp> landed;
    std::optional<VersionedManifest> read;
    const std::string where = manifest_memory_key(project_key);
    if (listed != looked->look.files.end()) {
        landed = listed->second.written_at;
        const std::string_view marks = listed->second.marks;
        const std::string_view rev = marks.substr(0, marks.find(' '));
        if (memory_) {
            if (auto known = memory_->recall_version(where, rev); known && known->read) read = *known->read;
        }
    }
    if (!read) {
        auto downloaded = download_project_manifest(client_, token, root_path_, project_key);
        if (!downloaded) return fail(std::move(downloaded.error()));
        if (!*downloaded) {
            read = VersionedManifest{std::nullopt, std::string(kNoManifestVersion)};
        } else {
            const std::string& bytes = (*downloaded)->first;
            if (!unicode::is_valid_utf8(bytes)) {
                return fail(ErrorCode::SerializationError,
                            "Invalid UTF-8 in remote manifest.json: " + unicode::describe_invalid_utf8(bytes));
            }
            auto manifest = CloudManifest::from_json(bytes);
            if (!manifest) return fail(std::move(manifest.error()));
            landed = (*downloaded)->second.server_modified_time();
            // The same rev a batch reads back before writing over the manifest.
            read = VersionedManifest{std::move(*manifest), (*downloaded)->second.rev.value_or("")};
            if (memory_) {
                memory_->remember(where, bytes, read->version, std::make_shared<const VersionedManifest>(*read));
            }
        }
    }
    if (read->manifest) {
        auto found = dropbox_store_edits(client_, token, *folder, *read->manifest, landed, *looked);
        if (!found) return fail(std::move(found.error()));
        read->store_edits = fold_store_edits(*read->manifest, std::move(found->edits), *clock_);
        read->held = std::move(found->held);
        read->missing = std::move(found->missing);
    }
    if (looks && looked->changed) looks->keep(project_key, std::move(looked->look));
    return std::move(*read);
}

Result<void> DropboxProvider::write_manifest(std::string_view project_key, const CloudManifest& manifest) {
    auto token = open();
    if (!token) return fail(std::move(token.error()));
    if (auto valid = manifest.validate(); !valid) return fail(std::move(valid.error()));
    auto text = manifest.to_json();
    if (!text) return fail(std::move(text.error()));
    auto outcome = execute_batch(*token, project_key,
                                 {ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*text))});
    wipe_secret(*token);
    if (!outcome) return fail(std::move(outcome.error()));
    if (!outcome->all_applied) {
        return fail(AppError::provider(fmt::format("Failed to write manifest for project '{}' to Dropbox", project_key)));
    }
    return {};
}

Result<std::string> DropboxProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
    auto token = open();
    if (!token) return fail(std::move(token.error()));
    auto path = dropbox_remote_path(root_path_, project_key, relative_path);
    if (!path) return fail(std::move(path.error()));
    auto downloaded = client_.download_file(*token, *path);
    wipe_secret(*token);
    if (!downloaded) return fail(std::move(downloaded.error()));
    return std::move(downloaded->first);
}

Result<ChangeBatchOutcome> DropboxProvider::apply_changes(std::string_view project_key,
                                                          const std::vector<ResourceChange>& changes) {
    auto token = open();
    if (!token) return fail(std::move(token.error()));
    const auto read = last_reads_.find(project_key);
    auto outcome = execute_batch(*token, project_key, changes, read == last_reads_.end() ? nullptr : &read->second);
    wipe_secret(*token);
    return outcome;
}

Result<void> DropboxProvider::delete_resources(std::string_view project_key,
                                               const std::vector<std::string>& relative_paths) {
    auto token = open();
    if (!token) return fail(std::move(token.error()));
    if (relative_paths.empty()) return {};
    std::vector<ResourceChange> deletions;
    deletions.reserve(relative_paths.size());
    for (const std::string& path : relative_paths) deletions.push_back(ResourceChange::deletion(path));
    auto outcome = execute_batch(*token, project_key, deletions);
    wipe_secret(*token);
    if (!outcome) return fail(std::move(outcome.error()));
    if (!outcome->all_applied) {
        return fail(AppError::provider(
            fmt::format("Failed to delete resources for project '{}' from Dropbox", project_key)));
    }
    return {};
}

Result<bool> DropboxProvider::put_back(std::string_view project_key, const OwedPutBack& owed,
                                      const std::optional<std::string>& bytes) {
    auto token = open();
    if (!token) return fail(std::move(token.error()));
    auto settled = put_back_owed(client_, root_path_, *token, project_key, owed, bytes);
    wipe_secret(*token);
    return settled;
}

}  // namespace quillset
