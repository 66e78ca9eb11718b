#include "core/provider/google_drive/google_drive_provider.hpp"

#include <mutex>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/google_drive/drive_look.hpp"
#include "core/provider/google_drive/drive_store_edits.hpp"
#include "core/provider/oauth/credential_loaders.hpp"

namespace quillset {

GoogleDriveProvider GoogleDriveProvider::create(GoogleDriveClient client, std::string connection_id,
                                                std::optional<std::string> destination_folder,
                                                std::optional<std::string> account_name,
                                                std::shared_ptr<const CredentialStore> credential_store) {
    // A name that is only white space names no folder; any other is kept as given, spaces included.
    std::string root = destination_folder && !unicode::trim(*destination_folder).empty()
                           ? std::move(*destination_folder)
                           : std::string(kDefaultRootFolder);
    return GoogleDriveProvider(std::move(client), std::move(connection_id), std::move(root), std::move(account_name),
                               std::move(credential_store));
}

GoogleDriveProvider::GoogleDriveProvider(GoogleDriveClient client, std::string connection_id,
                                         std::string root_folder_name, std::optional<std::string> account_name,
                                         std::shared_ptr<const CredentialStore> credential_store)
    : client_(std::move(client)),
      connection_id_(std::move(connection_id)),
      credential_store_(std::move(credential_store)),
      root_folder_name_(std::move(root_folder_name)),
      account_name_(std::move(account_name)),
      root_folder_id_cache_(std::make_shared<Cache<std::optional<std::string>>>()),
      folder_id_cache_(std::make_shared<Cache<std::map<std::string, std::string, std::less<>>>>()),
      revision_token_cache_(std::make_shared<Cache<std::map<std::string, std::string, std::less<>>>>()) {}

ProviderCapabilities GoogleDriveProvider::capabilities() const {
    return {.supports_batch_atomic_commit = false,
            .supports_native_history = true,
            .supports_concurrency_token = true,
            .supports_direct_file_watch = false};
}

Result<void> GoogleDriveProvider::connect() {
    auto token = load_google_drive_credentials(connection_id_, *credential_store_);
    if (!token) return fail(std::move(token.error()));

    auto about = client_.get_about(*token);
    if (!about) {
        const AppError& failure = about.error();
        const bool may_be_expired = failure.code == ErrorCode::SecurityViolation ||
                                    failure.code == ErrorCode::ProviderError ||
                                    failure.message.find("expired") != std::string::npos;
        if (!may_be_expired) return fail(std::move(about.error()));
        // The refresh's own failure is dropped: the check's failure says more.
        auto renewed = refresh_access_token();
        if (!renewed) return fail(std::move(about.error()));
        token = std::move(renewed);
        about = client_.get_about(*token);
        if (!about) return fail(std::move(about.error()));
    }
    if (about->user) {
        account_name_ = about->user->displayName ? about->user->displayName : about->user->emailAddress;
    }
    if (auto root = ensure_root_folder(*token); !root) return fail(std::move(root.error()));
    connected_ = true;
    return {};
}

Result<void> GoogleDriveProvider::disconnect() {
    connected_ = false;
    clear_cached_state();
    return {};
}

void GoogleDriveProvider::clear_cached_state() {
    {
        std::unique_lock lock(root_folder_id_cache_->mutex);
        root_folder_id_cache_->value.reset();
    }
    {
        std::unique_lock lock(folder_id_cache_->mutex);
        folder_id_cache_->value.clear();
    }
    std::unique_lock lock(revision_token_cache_->mutex);
    revision_token_cache_->value.clear();
}

Result<ConnectionHealth> GoogleDriveProvider::health_check() {
    auto token = load_google_drive_credentials(connection_id_, *credential_store_);
    if (!token) return ConnectionHealth{ConnectionHealthState::Disconnected, token.error().message, std::nullopt};
    std::optional<std::string> root;
    {
        std::shared_lock lock(root_folder_id_cache_->mutex);
        root = root_folder_id_cache_->value;
    }
    return client_.check_connection_health(*token, root);
}

Result<std::string> GoogleDriveProvider::open_operation() const {
    if (!connected_) return fail(provider_not_connected_error(ProviderType::GoogleDrive));
    return load_google_drive_credentials(connection_id_, *credential_store_);
}

Result<std::optional<CloudManifest>> GoogleDriveProvider::read_manifest(std::string_view project_key) {
    auto read = read_versioned_manifest(project_key);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->manifest);
}

Result<VersionedManifest> GoogleDriveProvider::read_versioned_manifest(std::string_view project_key) {
    auto token = open_operation();
    if (!token) return fail(std::move(token.error()));
    auto folder = ensure_folder_path(*token, project_key);
    if (!folder) return fail(std::move(folder.error()));
    auto read = manifest_in_folder(*token, *folder);
    if (!read) return fail(std::move(read.error()));
    read_bytes_.clear();
    if (read->manifest) {
        const auto& looks = store_looks();
        auto looked = look_at_drive_folder(client_, *token, *folder, looks ? looks->recall(project_key) : nullptr);
        if (!looked) return fail(std::move(looked.error()));
        auto found = drive_store_edits(client_, *token, *read->manifest,
                                       std::chrono::duration_cast<std::chrono::seconds>(kBatchUnderWayHold), *looked,
                                       read_bytes_);
        if (!found) return fail(std::move(found.error()));
        read->store_edits = fold_store_edits(*read->manifest, std::move(found->edits), *clock_);
        read->held = std::move(found->held);
        read->missing = std::move(found->missing);
        last_looks_.insert_or_assign(std::string(project_key), looked->look);
        if (looks && looked->changed) looks->keep(project_key, std::move(looked->look));
    }
    last_reads_.insert_or_assign(std::string(project_key), *read);
    return std::move(*read);
}

Result<VersionedManifest> GoogleDriveProvider::manifest_in_folder(std::string_view token,
                                                                  std::string_view folder_id) const {
    auto file = find_file_in_folder(token, folder_id, CloudManifest::kFileName);
    if (!file) return fail(std::move(file.error()));
    // Taken before the download: content newer than its token only makes a later write stale.
    std::string version = manifest_version_token(*file);
    if (!*file) return VersionedManifest{std::nullopt, std::move(version)};
    // Bytes of this head revision met before: known without a download.
    const std::string where = fmt::format("gdrive:{}:{}", connection_id_, (*file)->id);
    if (memory_ && (*file)->headRevisionId) {
        if (auto known = memory_->recall_version(where, version); known && known->read) return *known->read;
    }
    auto bytes = client_.download_file(token, (*file)->id);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!unicode::is_valid_utf8(*bytes)) {
        return fail(ErrorCode::SerializationError,
                    "Invalid UTF-8 in remote manifest.json: " + unicode::describe_invalid_utf8(*bytes));
    }
    auto manifest = CloudManifest::from_json(*bytes);
    if (!manifest) return fail(std::move(manifest.error()));
    VersionedManifest read{std::move(*manifest), std::move(version)};
    // Only bytes whose md5Checksum Drive answered for this revision stand for it.
    if (memory_ && (*file)->headRevisionId && (*file)->md5Checksum == hash_bytes_md5(*bytes)) {
        memory_->remember(where, std::move(*bytes), read.version, std::make_shared<const VersionedManifest>(read));
    }
    return read;
}

Result<void> GoogleDriveProvider::write_manifest(std::string_view project_key, const CloudManifest& manifest) {
    auto token = open_operation();
    if (!token) return fail(std::move(token.error()));
    if (auto valid = manifest.validate(); !valid) return fail(std::move(valid.error()));
    auto text = manifest.to_json();
    if (!text) return fail(std::move(text.error()));
    auto pushed =
        push_changes(*token, project_key, {ResourceChange::upsert(std::string(CloudManifest::kFileName), *text)});
    if (!pushed) return fail(std::move(pushed.error()));
    return {};
}

Result<std::string> GoogleDriveProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
    auto token = open_operation();
    if (!token) return fail(std::move(token.error()));
    auto folder = ensure_folder_path(*token, project_key);
    if (!folder) return fail(std::move(folder.error()));
    auto file = find_file_in_folder(*token, *folder, relative_path);
    if (!file) return fail(std::move(file.error()));
    if (!*file) {
        return fail(ErrorCode::NotFound, fmt::format("Resource '{}' not found in project '{}' on Google Drive",
                                                     relative_path, project_key));
    }
    // Read moments ago by the manifest read to learn their hash, and still those bytes.
    if (auto normalized = normalize_relative_path(relative_path)) {
        if (const auto known = read_bytes_.find(*normalized); known != read_bytes_.end()) {
            auto [marks, bytes] = std::move(known->second);
            read_bytes_.erase(known);
            if (marks == drive_file_marks(**file)) return std::move(bytes);
        }
    }
    return client_.download_file(*token, (*file)->id);
}

Result<ChangeBatchOutcome> GoogleDriveProvider::apply_changes(std::string_view project_key,
                                                              const std::vector<ResourceChange>& changes) {
    auto token = open_operation();
    if (!token) return fail(std::move(token.error()));
    read_bytes_.clear();
    const auto read = last_reads_.find(project_key);
    const auto look = last_looks_.find(project_key);
    return push_changes(*token, project_key, changes, read == last_reads_.end() ? nullptr : &read->second,
                        look == last_looks_.end() ? nullptr : &look->second);
}

Result<void> GoogleDriveProvider::delete_resources(std::string_view project_key,
                                                   const std::vector<std::string>& relative_paths) {
    auto token = open_operation();
    if (!token) return fail(std::move(token.error()));
    if (relative_paths.empty()) return {};
    std::vector<ResourceChange> deletions;
    deletions.reserve(relative_paths.size());
    for (const std::string& path : relative_paths) deletions.push_back(ResourceChange::deletion(path));
    auto pushed = push_changes(*token, project_key, deletions);
    if (!pushed) return fail(std::move(pushed.error()));
    return {};
}

}  // namespace quillset
