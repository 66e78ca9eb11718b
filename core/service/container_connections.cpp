#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {
namespace {

Result<void> delete_connection_row(sqlite::Connection& connection, std::string_view connection_id) {
    auto deleted = connection.execute("DELETE FROM storage_connections WHERE id = ?1", connection_id);
    if (!deleted) return fail(std::move(deleted.error()));
    return {};
}

}  // namespace

Result<std::vector<StorageConnection>> CoreServiceContainer::list_storage_connections() const {
    auto lock = db_->lock();
    return StorageConnectionRepository::list(lock.connection());
}

Result<StorageConnection> CoreServiceContainer::select_github_repository(std::string_view connection_id,
                                                                         std::string_view repository_full_name) const {
    StorageConnection connection;
    {
        auto lock = db_->lock();
        auto found = StorageConnectionRepository::find_by_id(lock.connection(), connection_id);
        if (!found) return fail(std::move(found.error()));
        if (!*found) return fail(connection_not_found(connection_id));
        connection = std::move(**found);
        connection.destination_path = std::string(repository_full_name);
        connection.updated_at = SystemClock::instance().now();
        if (auto saved = StorageConnectionRepository::save(lock.connection(), connection); !saved) {
            return fail(std::move(saved.error()));
        }
    }
    storage_changed();
    return connection;
}

Result<void> CoreServiceContainer::disconnect_storage_connection(std::string_view connection_id) const {
    auto connection = get_storage_connection(connection_id);
    if (!connection) return fail(std::move(connection.error()));
    return disconnect(connection->provider_type, connection_id);
}

Result<void> CoreServiceContainer::disconnect_github(std::string_view connection_id) const {
    return disconnect(ProviderType::GitHub, connection_id);
}

Result<void> CoreServiceContainer::disconnect_google_drive(std::string_view connection_id) const {
    return disconnect(ProviderType::GoogleDrive, connection_id);
}

Result<void> CoreServiceContainer::disconnect_dropbox(std::string_view connection_id) const {
    return disconnect(ProviderType::Dropbox, connection_id);
}

Result<void> CoreServiceContainer::disconnect_icloud_drive(std::string_view connection_id) const {
    return disconnect(ProviderType::ICloudDrive, connection_id);
}

Result<void> CoreServiceContainer::disconnect(ProviderType provider_type, std::string_view connection_id) const {
    // The secret goes first, outside the database lock; a missing one is no error.
    if (provider_type != ProviderType::ICloudDrive) {
        (void)credential_store().remove(kApplicationIdentifier, credential_account_name(provider_type, connection_id));
    }
    Result<void> deleted;
    {
        auto lock = db_->lock();
        deleted = delete_connection_row(lock.connection(), connection_id);
    }
    if (deleted) storage_changed();
    return deleted;
}

Result<void> CoreServiceContainer::remove_superseded_connections(ProviderType provider_type,
                                                                 std::string_view keep_id) const {
    auto lock = db_->lock();
    if (auto connections = StorageConnectionRepository::list(lock.connection())) {
        for (const StorageConnection& connection : *connections) {
            if (connection.provider_type != provider_type || connection.id == keep_id) continue;
            (void)credential_store().remove(kApplicationIdentifier,
                                            credential_account_name(provider_type, connection.id));
            (void)delete_connection_row(lock.connection(), connection.id);
        }
    }
    if (provider_type == ProviderType::GitHub) {
        (void)credential_store().remove(kApplicationIdentifier, kLegacyGitHubTokenAccount);
    }
    return {};
}

std::vector<ProviderConfigStatus> CoreServiceContainer::get_provider_config_statuses() const {
    return provider_config_statuses();
}

}  // namespace quillset
