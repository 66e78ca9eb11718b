#include "testing/sync_device.hpp"

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>

#include "core/common/uuid.hpp"
#include "core/common/hashing.hpp"
#include "core/service/sync_service.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_database.hpp"

namespace quillset::testing {

namespace fs = std::filesystem;

namespace {

std::shared_ptr<DatabaseHandle> open_device_database(const fs::path& path, const Clock& clock) {
    Database database = open_test_database(path, clock);
    expect_ok(database.migrate(), "migrating the device database");
    return std::make_shared<DatabaseHandle>(std::move(database));
}

AppConfig device_config(const fs::path& data_dir) {
    return AppConfig{.data_dir = data_dir,
                     .db_path = data_dir / "quillset.db",
                     .log_dir = data_dir / "logs",
                     .device_id = uuid::new_v4()};
}

}  // namespace

void RecordingSyncEventSink::emit(const CanonicalSyncEvent& event) {
    std::lock_guard lock(mutex_);
    events_.push_back(event);
}

std::vector<CanonicalSyncEvent> RecordingSyncEventSink::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<std::string> RecordingSyncEventSink::event_types() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> types;
    for (const CanonicalSyncEvent& event : events_) types.emplace_back(event.event_type());
    return types;
}

void RecordingSyncEventSink::clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
}

CoreServiceContainer::ProviderFactory in_memory_provider_factory(std::shared_ptr<InMemoryStore> store) {
    return [store](const StorageConnection& connection) -> Result<std::unique_ptr<StorageProvider>> {
        return std::make_unique<InMemoryProvider>(store, connection.provider_type);
    };
}

SyncDeviceOptions in_memory_device(std::shared_ptr<InMemoryStore> store, RemoteIngestPolicy policy) {
    SyncDeviceOptions options;
    options.provider_type = ProviderType::GitHub;
    options.provider_factory = in_memory_provider_factory(std::move(store));
    options.ingest_policy = policy;
    return options;
}

SyncDeviceOptions icloud_folder_device(const fs::path& root, RemoteIngestPolicy policy) {
    SyncDeviceOptions options;
    options.provider_type = ProviderType::ICloudDrive;
    options.destination_path = root.native();
    options.ingest_policy = policy;
    return options;
}

CloudManifest publish_remote(InMemoryStore& store, std::string_view project_key,
                             const std::map<std::string, std::string>& files) {
    CloudManifest manifest =
        expect_ok(CloudManifest::create(project_key, "Published", uuid::new_v4()), "building the manifest");
    for (const auto& [path, bytes] : files) {
        store.put(project_key, path, bytes);
        ManifestResource resource = expect_ok(
            ManifestResource::create(path, ContextResourceType::file(), hash_bytes_sha256(bytes), bytes.size(),
                                     SystemClock::instance().now()),
            "building a manifest entry");
        expect_ok(manifest.upsert_resource(std::move(resource)), "listing a manifest entry");
    }
    expect_ok(store.put_manifest(project_key, manifest), "storing the manifest");
    return manifest;
}

std::optional<CloudManifest> remote_manifest(const std::shared_ptr<InMemoryStore>& store,
                                             std::string_view project_key) {
    InMemoryProvider provider(store);
    expect_ok(provider.connect(), "connecting to the store");
    return expect_ok(provider.read_manifest(project_key), "reading the manifest");
}

std::vector<ResourceChange> sent_changes(const InMemoryStore& store) {
    std::vector<ResourceChange> changes;
    for (const ProviderRequest& request : store.requests()) {
        if (request.operation == ProviderOperation::ApplyChanges) {
            changes.insert(changes.end(), request.changes.begin(), request.changes.end());
        }
    }
    return changes;
}

SyncDevice::SyncDevice(SyncDeviceOptions options)
    : folder_(dir_ / "project"),
      events_(std::make_shared<RecordingSyncEventSink>()),
      container_(CoreServiceContainer(device_config(dir_.path()),
                                      open_device_database(dir_ / "quillset.db",
                                                           options.clock ? *options.clock : SystemClock::instance()),
                                      std::move(options.provider_factory), options.clock)
                     .with_event_sink(events_)) {
    fs::create_directories(folder_);
    folder_ = fs::canonical(folder_);
    auto lock = container_.db().lock();
    if (options.provider_type) {
        connection_ = StorageConnection::create(*options.provider_type, "tester", options.destination_path);
        expect_ok(StorageConnectionRepository::save(lock.connection(), *connection_), "saving the connection");
    }
    Project project = expect_ok(
        Project::create(options.canonical_identity, folder_.native(),
                        connection_ ? std::optional<std::string_view>(connection_->id) : std::nullopt),
        "building the project");
    project.remote_ingest_policy = options.ingest_policy;
    expect_ok(ProjectRepository::insert(lock.connection(), project), "storing the project");
    project_id_ = project.id;
}

Project SyncDevice::project() const { return expect_ok(container_.get_project(project_id_), "reading the project"); }

void SyncDevice::update_project(const Project& project) {
    auto lock = container_.db().lock();
    expect_ok(ProjectRepository::update(lock.connection(), project), "updating the project");
}

void SyncDevice::set_ingest_policy(RemoteIngestPolicy policy) {
    Project stored = project();
    stored.remote_ingest_policy = policy;
    update_project(stored);
}

void SyncDevice::set_sync_policy(SyncPolicy policy) {
    Project stored = project();
    stored.sync_policy = policy;
    update_project(stored);
}

void SyncDevice::refuse_writes(std::string_view table, int nth) {
    auto lock = lock_db();
    // The count lives in the transaction, so a rolled-back attempt starts again from zero.
    std::string sql =
        "CREATE TABLE IF NOT EXISTS test_write_count (n INTEGER NOT NULL);"
        "DELETE FROM test_write_count; INSERT INTO test_write_count VALUES (0);";
    for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
        sql += fmt::format(
            "CREATE TRIGGER test_refuse_{0}_{1} BEFORE {1} ON {0} BEGIN "
            "UPDATE test_write_count SET n = n + 1; "
            "SELECT RAISE(ABORT, 'injected write failure') WHERE (SELECT n FROM test_write_count) >= {2}; END;",
            table, event, nth);
    }
    expect_ok(lock.connection().execute_batch(sql), "installing the write failure");
    refused_tables_.emplace_back(table);
}

void SyncDevice::allow_writes() {
    auto lock = lock_db();
    for (const std::string& table : refused_tables_) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            expect_ok(lock.connection().execute_batch(fmt::format("DROP TRIGGER IF EXISTS test_refuse_{}_{}", table, event)),
                      "removing the write failure");
        }
    }
    refused_tables_.clear();
}

void SyncDevice::add_file_state(std::string_view relative_path, std::optional<std::string> local_hash,
                                std::optional<std::string> base_hash, std::optional<std::string> remote_version) {
    FileState state = expect_ok(FileState::create(project_id_, relative_path, std::move(local_hash),
                                                  std::move(base_hash), std::move(remote_version),
                                                  SystemClock::instance().now()),
                                "building a file state");
    auto lock = lock_db();
    expect_ok(FileStateRepository::upsert(lock.connection(), state), "storing a file state");
}

void SyncDevice::add_pending(std::string_view relative_path, ChangeType type, std::optional<std::string> content_hash,
                             PendingStatus status) {
    PendingChange change = expect_ok(PendingChange::create(project_id_, relative_path, type, std::move(content_hash)),
                                     "building a pending change");
    change.status = status;
    auto lock = lock_db();
    expect_ok(PendingQueueRepository::insert(lock.connection(), change), "queueing a change");
}

std::optional<FileState> SyncDevice::file_state(std::string_view relative_path) {
    auto lock = lock_db();
    return expect_ok(FileStateRepository::find(lock.connection(), project_id_, relative_path), "reading a file state");
}

std::vector<FileState> SyncDevice::file_states() {
    auto lock = lock_db();
    return expect_ok(FileStateRepository::list_for_project(lock.connection(), project_id_), "reading the file states");
}

std::vector<PendingChange> SyncDevice::pending() {
    auto lock = lock_db();
    return expect_ok(PendingQueueRepository::list_for_project(lock.connection(), project_id_), "reading the queue");
}

std::vector<SyncActivity> SyncDevice::activities() {
    auto lock = lock_db();
    return expect_ok(SyncActivityRepository::list_for_project(lock.connection(), project_id_, 100),
                     "reading the history");
}

std::vector<ContextResource> SyncDevice::context_resources() {
    auto lock = lock_db();
    return expect_ok(ContextResourceRepository::list_for_project(lock.connection(), project_id_),
                     "reading the context resources");
}

std::vector<ReconciliationDecision> SyncDevice::decisions() {
    auto lock = lock_db();
    return expect_ok(ReconciliationDecisionRepository::list_for_project(lock.connection(), project_id_),
                     "reading the decisions");
}

std::string SyncDevice::write(std::string_view relative_path, std::string_view content) {
    write_test_file(folder_ / relative_path, content);
    return hash_bytes_sha256(content);
}

std::optional<std::string> SyncDevice::read(std::string_view relative_path) const {
    std::ifstream in(folder_ / relative_path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void SyncDevice::remove(std::string_view relative_path) { fs::remove(folder_ / relative_path); }

Result<void> SyncDevice::save_in_editor(std::string_view relative_path, std::string_view content) {
    const std::optional<std::string> opened = read(relative_path);
    const auto expected = opened ? std::optional(hash_bytes_sha256(*opened)) : std::nullopt;
    return container_.write_project_context_file(project_id_, relative_path, content, expected);
}

std::map<std::string, std::string> SyncDevice::files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder_)) {
        if (!entry.is_regular_file()) continue;
        const std::string relative = entry.path().lexically_relative(folder_).generic_string();
        files[relative] = read(relative).value_or("");
    }
    return files;
}

Result<SyncResult> SyncDevice::sync() { return sync_project(container_, project_id_); }

std::unique_ptr<StorageProvider> SyncDevice::connected_provider() {
    if (!connection_) throw std::runtime_error("the device has no storage connection");
    auto provider = expect_ok(container_.create_provider(connection_->id), "creating a provider");
    expect_ok(provider->connect(), "connecting the provider");
    return provider;
}

}  // namespace quillset::testing
