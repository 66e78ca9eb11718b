#include "core/service/provider_factory.hpp"

#include <fmt/format.h>

#include "core/platform/keyring_credential_store.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"
#include "core/provider/github/github_provider.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"

namespace quillset {

const ProviderServices& ProviderServices::system() {
    static const ProviderServices services{GitHubClient(), std::make_shared<KeyringCredentialStore>()};
    return services;
}

Result<std::unique_ptr<StorageProvider>> create_provider(const StorageConnection& connection) {
    return create_provider_with(connection, ProviderServices::system());
}

Result<std::unique_ptr<StorageProvider>> create_provider_with(const StorageConnection& connection,
                                                              const ProviderServices& services) {
    switch (connection.provider_type) {
        case ProviderType::ICloudDrive: {
            auto provider = std::make_unique<ICloudDriveProvider>(
                connection.destination_path ? ICloudDriveProvider::with_root(connection.id, *connection.destination_path)
                                            : ICloudDriveProvider::create(connection.id));
            provider->use_manifest_memory(services.manifest_memory);
            return provider;
        }
        case ProviderType::GitHub:
            return std::make_unique<GitHubProvider>(GitHubProvider::create(services.github_client, connection.id,
                                                                           connection.destination_path,
                                                                           connection.account_name,
                                                                           services.credential_store));
        case ProviderType::GoogleDrive: {
            auto provider = std::make_unique<GoogleDriveProvider>(
                GoogleDriveProvider::create(services.google_drive_client, connection.id, connection.destination_path,
                                            connection.account_name, services.credential_store));
            provider->use_clock(*services.clock);
            provider->use_manifest_memory(services.manifest_memory);
            return provider;
        }
        case ProviderType::Dropbox: {
            auto provider = std::make_unique<DropboxProvider>(
                DropboxProvider::create(services.dropbox_client, connection.id, connection.destination_path,
                                        connection.account_name, services.credential_store));
            provider->use_clock(*services.clock);
            provider->use_manifest_memory(services.manifest_memory);
            return provider;
        }
    }
    return fail(AppError::provider(
        fmt::format("Storage provider '{}' is not available in this build", to_text(connection.provider_type))));
}

}  // namespace quillset
