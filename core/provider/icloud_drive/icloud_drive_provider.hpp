#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/time.hpp"
#include "core/provider/manifest_memory.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// Whether the provider can work at all; fixed when it is built.
enum class ICloudAvailability : std::uint8_t {
    Available,            // the root folder can be used
    NotEnabled,           // a configured root folder is missing or not a folder
    UnsupportedPlatform,  // built without a configured folder
};

// Keeps each project's cloud copy as plain files below a local folder and
// leaves carrying that folder to iCloud to the system's iCloud Drive client.
// No network, no credentials, no cache; every call works on the disk directly.
class ICloudDriveProvider final : public StorageProvider {
public:
    // How long bytes at a listed path that are still the version listed there
    // before are held once the manifest lists another: the folder's own sync
    // may deliver another machine's manifest before the files it lists.
    static constexpr std::chrono::minutes kUndeliveredHold{10};

    // Without a configured folder: the default folder under the home folder, never usable here.
    static ICloudDriveProvider create(std::string connection_id);
    // Over a configured folder, taken as given; usable when it is an existing folder now.
    static ICloudDriveProvider with_root(std::string connection_id, const std::string& root);

    const std::filesystem::path& root() const { return root_; }
    const std::string& connection_id() const { return connection_id_; }
    bool is_connected() const { return connected_; }
    ICloudAvailability availability() const { return availability_; }
    // Manifests read and written are kept there, by their file's path: reading
    // or checking bytes met before costs neither a parse nor a hash.
    void use_manifest_memory(std::shared_ptr<ManifestMemory> memory) { memory_ = std::move(memory); }
    // The clock the holds run by; the system's unless given.
    void use_clock(std::shared_ptr<const Clock> clock) { clock_ = std::move(clock); }

    ProviderCapabilities capabilities() const override;
    Result<void> connect() override;
    Result<void> disconnect() override;
    Result<ConnectionHealth> health_check() override;
    Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) override;
    // Versioned by the SHA-256 of the manifest file's bytes.
    Result<VersionedManifest> read_versioned_manifest(std::string_view project_key) override;
    // With a memory, the manifest read last while the file holds the same bytes.
    Result<std::shared_ptr<const VersionedManifest>> read_shared_manifest(std::string_view project_key) override;
    Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) override;
    Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
    Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                             const std::vector<ResourceChange>& changes) override;
    // Upserts from file sources are copied in pieces straight from the file.
    bool reads_file_sources() const override;
    Result<void> delete_resources(std::string_view project_key,
                                  const std::vector<std::string>& relative_paths) override;
    Result<std::vector<std::string>> discover_projects() override;

private:
    ICloudDriveProvider(std::filesystem::path root, std::string connection_id, ICloudAvailability availability)
        : root_(std::move(root)), connection_id_(std::move(connection_id)), availability_(availability) {}

    Result<void> require_connected() const;
    // The manifest file's content as read (none: no file), from the memory when it holds those bytes.
    Result<std::shared_ptr<const VersionedManifest>> manifest_at(const std::filesystem::path& path) const;
    // Fails a conditional batch with `store_file_changed_error` before
    // anything is written when a file it writes over or deletes at a listed
    // path holds other bytes than the writer planned from.
    Result<void> check_files_written_over(std::string_view project_key, const std::string& expected, int project_fd,
                                          const std::filesystem::path& manifest_path,
                                          const std::vector<ResourceChange>& changes) const;
    // The version of the manifest file's bytes (none: no file), from the memory when it holds them.
    std::string version_of(const std::filesystem::path& manifest_path, const std::optional<std::string>& bytes) const;

    std::filesystem::path root_;
    std::string connection_id_;
    bool connected_ = false;
    ICloudAvailability availability_;
    std::shared_ptr<ManifestMemory> memory_;
    std::shared_ptr<const Clock> clock_;
    // What this provider's manifest reads answered last, by project key.
    std::map<std::string, std::shared_ptr<const VersionedManifest>, std::less<>> last_reads_;
};

}  // namespace quillset
