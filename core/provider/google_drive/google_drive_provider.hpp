#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/time.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/google_drive/batch_rollback.hpp"
#include "core/provider/google_drive/google_drive_client.hpp"
#include "core/provider/manifest_memory.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// "'" becomes "\'", after every "\" became "\\": Drive reads a backslash in a
// query literal as an escape.
std::string escape_drive_query_value(std::string_view value);

// The item with the earliest `createdTime` (texts compared byte by byte;
// items without one last; ties keep the answer's order); none for an empty page.
std::optional<DriveFile> select_oldest_drive_file(std::vector<DriveFile> page);

// The version token of a project's "manifest.json" as found: its head
// revision (else version, else id), `kNoManifestVersion` for none.
std::string manifest_version_token(const std::optional<DriveFile>& manifest_file);

// The storage provider over the user's Google Drive: below one root folder at
// the top of My Drive ("Quillset" unless the connection names another), one
// folder per segment of the project key, then the project's relative paths as
// folders and files, its manifest as "manifest.json". Built per operation on
// a "google_drive" connection.
//
// It never keeps an access token: every operation reads it from the
// credential store; `connect` renews an expired one there. Folder lookups by
// name only take folders the user owns.
//
// The three caches each sit behind a lock of their own, held only to read or
// store one value and never across a request.
class GoogleDriveProvider final : public StorageProvider {
public:
    static constexpr std::string_view kDefaultRootFolder = "Quillset";
    // How long a listed file's bytes that are not the listed version may be
    // another device's batch under way, by Drive's clock since they were
    // written: a batch writes its files before its manifest, retries and
    // their waits included. Past it, they are a change made on Drive.
    static constexpr std::chrono::minutes kBatchUnderWayHold{10};

    // Stores the values; sends nothing and cannot fail.
    static GoogleDriveProvider create(GoogleDriveClient client, std::string connection_id,
                                      std::optional<std::string> destination_folder,
                                      std::optional<std::string> account_name,
                                      std::shared_ptr<const CredentialStore> credential_store);

    // Where the time of the batch token and of a renewed token's expiry comes from.
    void use_clock(const Clock& clock) { clock_ = &clock; }
    // Manifests read and written are kept there by their head revision.
    void use_manifest_memory(std::shared_ptr<ManifestMemory> memory) { memory_ = std::move(memory); }

    const std::string& connection_id() const { return connection_id_; }
    const std::string& root_folder_name() const { return root_folder_name_; }
    const std::optional<std::string>& account_name() const { return account_name_; }
    bool is_connected() const { return connected_; }

    ProviderCapabilities capabilities() const override;
    Result<void> connect() override;
    Result<void> disconnect() override;
    Result<ConnectionHealth> health_check() override;
    Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) override;
    // Versioned by the manifest file's head revision, the one its batches compare.
    Result<VersionedManifest> read_versioned_manifest(std::string_view project_key) override;
    Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) override;
    Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
    Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                             const std::vector<ResourceChange>& changes) override;
    Result<void> delete_resources(std::string_view project_key,
                                  const std::vector<std::string>& relative_paths) override;
    Result<std::vector<std::string>> discover_projects() override;

    // Renews the stored credentials with their refresh token; the new access token.
    Result<std::string> refresh_access_token();

    // Folder resolution (each takes the access token the operation loaded).
    Result<std::string> ensure_root_folder(std::string_view token) const;
    // The id of the folder at the normalized path below the root folder, creating what is missing.
    Result<std::string> ensure_folder_path(std::string_view token, std::string_view relative_path) const;
    // The file at the path below the folder; never creates anything.
    Result<std::optional<DriveFile>> find_file_in_folder(std::string_view token, std::string_view folder_id,
                                                         std::string_view relative_path) const;
    // (id of the innermost folder, file name), creating the folders on the way.
    Result<std::pair<std::string, std::string>> ensure_parent_folders(std::string_view token,
                                                                     std::string_view folder_id,
                                                                     std::string_view relative_path) const;
    // `read` and `look`, when given, are this provider's last read of the
    // project's manifest and what it saw of the files: a batch committing
    // against that read writes over a listed file only while it holds the
    // bytes that read planned from.
    Result<ChangeBatchOutcome> push_changes(std::string_view token, std::string_view project_key,
                                            const std::vector<ResourceChange>& changes,
                                            const VersionedManifest* read = nullptr,
                                            const StoreLook* look = nullptr) const;

    void clear_cached_state();

private:
    GoogleDriveProvider(GoogleDriveClient client, std::string connection_id, std::string root_folder_name,
                        std::optional<std::string> account_name,
                        std::shared_ptr<const CredentialStore> credential_store);

    // The project's manifest in its folder, versioned by its head revision.
    Result<VersionedManifest> manifest_in_folder(std::string_view token, std::string_view folder_id) const;
    // A conditional batch's files at listed paths, found and compared before anything is written.
    Result<std::map<std::string, std::optional<DriveFile>>> check_written_over(
        std::string_view token, std::string_view folder_id, const std::vector<ResourceChange>& changes,
        const VersionedManifest& read, const StoreLook* look) const;
    // What a batch wrote goes into the kept look, so the next look need not read it back.
    void note_written(std::string_view project_key, const std::vector<std::pair<std::string, LookedFile>>& written) const;
    void give_way_if_manifest_moved(std::string_view token, std::string_view folder_id, std::string_view project_key,
                                    std::string_view planned_manifest,
                                    const std::vector<DriveBatchWrite>& writes) const;
    // Connected, then the token read.
    Result<std::string> open_operation() const;
    // The oldest match of a name query among every page Drive answers.
    Result<std::optional<DriveFile>> find_oldest(std::string_view token, const std::string& query) const;
    Result<std::optional<DriveFile>> find_folder(std::string_view token, std::string_view parent_id,
                                                 std::string_view name) const;
    // Finds or creates the folder under the parent.
    Result<std::string> ensure_folder(std::string_view token, std::string_view parent_id,
                                      std::string_view name) const;
    // After creating a folder: Drive allows two of one name, and another
    // device may have made one at the same time. Every lookup takes the older,
    // so the query is run again and the oldest answer kept; a newer empty
    // folder of this device's own is removed again.
    Result<std::string> keep_oldest_folder(std::string_view token, const std::string& query,
                                           std::string created_id) const;
    // The key of the project whose manifest lies in the folder, or none.
    struct DiscoveryWalk;
    std::optional<std::string> project_key_of(std::string_view token, const std::string& root_id,
                                              std::string_view folder_id, DiscoveryWalk& walk) const;

    std::optional<std::string> cached_batch_token(std::string_view project_key) const;

    template <typename T>
    struct Cache {
        mutable std::shared_mutex mutex;
        T value;
    };

    GoogleDriveClient client_;
    std::string connection_id_;
    std::shared_ptr<const CredentialStore> credential_store_;
    std::string root_folder_name_;
    std::optional<std::string> account_name_;
    std::shared_ptr<Cache<std::optional<std::string>>> root_folder_id_cache_;
    std::shared_ptr<Cache<std::map<std::string, std::string, std::less<>>>> folder_id_cache_;
    std::shared_ptr<Cache<std::map<std::string, std::string, std::less<>>>> revision_token_cache_;
    bool connected_ = false;
    const Clock* clock_ = &SystemClock::instance();
    std::shared_ptr<ManifestMemory> memory_;
    // What this provider's manifest reads answered last, and saw of the files, by project key.
    std::map<std::string, VersionedManifest, std::less<>> last_reads_;
    std::map<std::string, StoreLook, std::less<>> last_looks_;
    // Files the last read had to read to learn their hashes, by path, with
    // their marks: a download of the same bytes in the same run takes them.
    std::map<std::string, std::pair<std::string, std::string>> read_bytes_;
};

}  // namespace quillset
