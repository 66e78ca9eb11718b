#include "core/provider/storage_provider.hpp"

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/unicode.hpp"

namespace quillset {

Result<VersionedManifest> StorageProvider::read_versioned_manifest(std::string_view project_key) {
    auto manifest = read_manifest(project_key);
    if (!manifest) return fail(std::move(manifest.error()));
    std::string version = manifest_content_version(*manifest);
    return VersionedManifest{std::move(*manifest), std::move(version)};
}

Result<std::shared_ptr<const VersionedManifest>> StorageProvider::read_shared_manifest(std::string_view project_key) {
    auto manifest = read_versioned_manifest(project_key);
    if (!manifest) return fail(std::move(manifest.error()));
    return std::make_shared<const VersionedManifest>(std::move(*manifest));
}

void StorageProvider::report_waits_to(WaitListener) {}

void StorageProvider::keep_store_looks_in(std::shared_ptr<StoreLooks> looks) { store_looks_ = std::move(looks); }

bool StorageProvider::reads_file_sources() const { return false; }

Result<bool> StorageProvider::put_back(std::string_view, const OwedPutBack&, const std::optional<std::string>&) {
    return true;
}

Result<bool> StorageProvider::is_initialized() { return false; }

Result<void> StorageProvider::initialize() { return {}; }

Result<std::vector<std::string>> StorageProvider::discover_projects() { return std::vector<std::string>{}; }

std::string manifest_content_version(const std::optional<CloudManifest>& manifest) {
    if (!manifest) return std::string(kNoManifestVersion);
    auto text = manifest->to_json();
    // A manifest that cannot be written matches no stored one.
    return text ? hash_bytes_sha256(*text) : std::string("unwritable");
}

std::string manifest_bytes_version(const std::optional<std::string>& bytes) {
    return bytes ? hash_bytes_sha256(*bytes) : std::string(kNoManifestVersion);
}

std::optional<std::string> expected_manifest_version(const std::vector<ResourceChange>& changes) {
    for (const ResourceChange& change : changes) {
        if (change.is_upsert() && change.relative_path == CloudManifest::kFileName && change.expected_version) {
            return change.expected_version;
        }
    }
    return std::nullopt;
}

AppError stale_manifest_error(std::string_view project_key) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("Remote manifest of '{}' changed since it was read; nothing was committed", project_key)};
}

AppError stale_upload_error(std::string_view relative_path) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("Local file '{}' changed since the sync read it; nothing was committed", relative_path)};
}

AppError store_file_changed_error(std::string_view relative_path) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("'{}' in the store changed since this sync read it; nothing was committed", relative_path)};
}

bool is_stale_remote(const AppError& error) { return error.code == ErrorCode::StaleRemoteError; }

AppError provider_not_connected_error(ProviderType type) {
    std::string_view name;
    switch (type) {
        case ProviderType::GitHub: name = "GitHub"; break;
        case ProviderType::GoogleDrive: name = "Google Drive"; break;
        case ProviderType::ICloudDrive: name = "iCloud Drive"; break;
        case ProviderType::Dropbox: name = "Dropbox"; break;
    }
    return AppError::provider(fmt::format("{} provider is not connected", name));
}

std::string project_key(const Project& project) {
    // A blank identity would name no folder at all; the id always does.
    if (project.canonical_identity && !unicode::trim(*project.canonical_identity).empty()) {
        return *project.canonical_identity;
    }
    return project.id;
}

}  // namespace quillset
