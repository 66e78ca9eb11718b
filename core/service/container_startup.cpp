#include <chrono>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/common/app_version.hpp"
#include "core/platform/keyring_credential_store.hpp"
#include "core/provider/github/github_client.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/app_metadata_repo.hpp"
#include "core/storage/repository/device_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {
namespace {

// Leaves the most recently updated active connection the only active one and
// points every project without a live connection at it. Best effort: a
// failure leaves the rows as they were and start-up goes on.
void normalize_active_connection(sqlite::Connection& connection) {
    auto active = StorageConnectionRepository::find_active(connection);
    if (!active || !*active) return;
    const std::string& id = (*active)->id;
    (void)connection.execute("UPDATE storage_connections SET is_active = 0 WHERE id != ?1", id);
    (void)connection.execute(
        "UPDATE projects SET storage_connection_id = ?1 WHERE storage_connection_id IS NULL OR "
        "storage_connection_id NOT IN (SELECT id FROM storage_connections WHERE is_active = 1)",
        id);
}

constexpr std::chrono::milliseconds kWatcherDebounce{500};

}  // namespace

Result<CoreServiceContainer> CoreServiceContainer::create(AppConfig config) {
    auto database = Database::open(config.db_path, SystemClock::instance());
    if (!database) return fail(std::move(database.error()));
    if (auto migrated = database->migrate(); !migrated) return fail(std::move(migrated.error()));
    sqlite::Connection& connection = database->connection();

    auto watcher = FileWatcher::create(kWatcherDebounce);
    if (!watcher) return fail(std::move(watcher.error()));
    auto projects = ProjectRepository::list(connection);
    if (!projects) return fail(std::move(projects.error()));
    for (const Project& project : *projects) {
        std::error_code missing;
        if (!project.local_path || !std::filesystem::exists(*project.local_path, missing)) continue;
        // A folder that cannot be watched is the watcher's own error state, never a failed start.
        (void)watcher->watch_project(project.id, *project.local_path);
    }

    auto device = DeviceRepository::find_by_id(connection, config.device_id);
    if (!device) return fail(std::move(device.error()));
    if (!*device) {
        // An existing record is left as it is; a failed insert is tried again on the next start.
        (void)DeviceRepository::upsert(connection, Device::create(config.device_id, kLocalDeviceName, app_version()));
    }
    normalize_active_connection(connection);

    auto db = std::make_shared<DatabaseHandle>(std::move(*database));
    CoreServiceContainer container(std::move(config), std::move(db));
    container.watcher().value.emplace(std::move(*watcher));
    return std::move(container).with_provider_services(
        ProviderServices{GitHubClient(), std::make_shared<KeyringCredentialStore>()});
}

AppInfo CoreServiceContainer::get_app_info() const {
    AppInfo info = app_info(config_);
    info.device_id = "unknown";
    auto lock = db_->lock();
    if (auto devices = DeviceRepository::list(lock.connection()); devices && !devices->empty()) {
        info.device_id = devices->front().id;
    }
    return info;
}

Result<UserSettings> CoreServiceContainer::get_user_settings() const {
    auto lock = db_->lock();
    return AppMetadataRepository::get_user_settings(lock.connection());
}

}  // namespace quillset
