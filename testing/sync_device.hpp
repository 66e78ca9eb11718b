#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/service/core_service_container.hpp"
#include "core/service/sync_events.hpp"
#include "core/sync/sync_result.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// Keeps every event it is given, in order.
class RecordingSyncEventSink final : public SyncEventSink {
public:
    void emit(const CanonicalSyncEvent& event) override;
    std::vector<CanonicalSyncEvent> events() const;
    std::vector<std::string> event_types() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<CanonicalSyncEvent> events_;
};

// Providers over one in-memory store, standing for the connection's provider type.
CoreServiceContainer::ProviderFactory in_memory_provider_factory(std::shared_ptr<InMemoryStore> store);

struct SyncDeviceOptions;

// A device whose connection reaches `store` (standing for a GitHub connection).
SyncDeviceOptions in_memory_device(std::shared_ptr<InMemoryStore> store,
                                   RemoteIngestPolicy policy = RemoteIngestPolicy::ApplyToLocal);

// A device whose iCloud connection keeps its store in the folder `root`; devices given one root share the store.
SyncDeviceOptions icloud_folder_device(const std::filesystem::path& root,
                                       RemoteIngestPolicy policy = RemoteIngestPolicy::ApplyToLocal);

// Puts the files into the store under the key, with a manifest listing each
// of them (file kind, its hash and size), as another device's sync would.
CloudManifest publish_remote(InMemoryStore& store, std::string_view project_key,
                             const std::map<std::string, std::string>& files);
// The manifest the store holds for the key, if any.
std::optional<CloudManifest> remote_manifest(const std::shared_ptr<InMemoryStore>& store, std::string_view project_key);
// Every change of every batch the store was sent, in order.
std::vector<ResourceChange> sent_changes(const InMemoryStore& store);

struct SyncDeviceOptions {
    // The device's storage connection; none registers the project without one.
    std::optional<ProviderType> provider_type = ProviderType::ICloudDrive;
    std::optional<std::string> destination_path{};
    CoreServiceContainer::ProviderFactory provider_factory{};  // empty: the application's own
    std::optional<std::string> canonical_identity = "github.com/acme/widgets";
    RemoteIngestPolicy ingest_policy = RemoteIngestPolicy::ApplyToLocal;
    // The clock of the device's database and container; none: the system clock. Must outlive the device.
    const Clock* clock = nullptr;
};

// One installation of the application: its own data folder and database, one
// registered project with its own folder, a container with a recording event
// sink. Helpers throw on failure, as befits a fixture.
class SyncDevice {
public:
    explicit SyncDevice(SyncDeviceOptions options = {});

    CoreServiceContainer& container() { return container_; }
    RecordingSyncEventSink& events() { return *events_; }
    const std::string& project_id() const { return project_id_; }
    const std::filesystem::path& folder() const { return folder_; }
    const std::optional<StorageConnection>& connection() const { return connection_; }
    // The project as stored now.
    Project project() const;
    void update_project(const Project& project);

    // Writes a file of the project and answers its content hash.
    std::string write(std::string_view relative_path, std::string_view content);
    std::optional<std::string> read(std::string_view relative_path) const;
    void remove(std::string_view relative_path);
    // The editor's save over the file as it has it open (nothing there: a new file).
    Result<void> save_in_editor(std::string_view relative_path, std::string_view content);
    // Every regular file below the project folder: relative path -> bytes.
    std::map<std::string, std::string> files() const;

    // "Sync Now".
    Result<SyncResult> sync();
    // A connected provider of the device's connection.
    std::unique_ptr<StorageProvider> connected_provider();

    DatabaseHandle::Lock lock_db() { return container_.db().lock(); }
    void set_ingest_policy(RemoteIngestPolicy policy);
    void set_sync_policy(SyncPolicy policy);
    std::string key() const { return project_key(project()); }

    // Makes the database refuse the `nth` write (insert, update or delete) to
    // `table` from now on and every later one, as a full disk or a crash half
    // way through a settlement would. Writes undone by a rollback do not count.
    // Stays until `allow_writes`.
    void refuse_writes(std::string_view table, int nth);
    void allow_writes();

    // Rows of the project, staged and read through their repositories.
    void add_file_state(std::string_view relative_path, std::optional<std::string> local_hash,
                        std::optional<std::string> base_hash, std::optional<std::string> remote_version = std::nullopt);
    void add_pending(std::string_view relative_path, ChangeType type, std::optional<std::string> content_hash,
                     PendingStatus status = PendingStatus::Pending);
    std::optional<FileState> file_state(std::string_view relative_path);
    std::vector<FileState> file_states();
    std::vector<PendingChange> pending();
    std::vector<SyncActivity> activities();  // newest first
    std::vector<ContextResource> context_resources();
    std::vector<ReconciliationDecision> decisions();

private:
    TempDir dir_;
    std::filesystem::path folder_;
    std::shared_ptr<RecordingSyncEventSink> events_;
    CoreServiceContainer container_;
    std::optional<StorageConnection> connection_;
    std::string project_id_;
    std::vector<std::string> refused_tables_;
};

}  // namespace quillset::testing
