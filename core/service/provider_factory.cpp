#include "core/service/provider_factory.hpp"

#include <fmt/format.h>

#include "core/provider/icloud_drive/icloud_drive_provider.hpp"

namespace quillset {

Result<std::unique_ptr<StorageProvider>> create_provider(const StorageConnection& connection) {
    switch (connection.provider_type) {
        case ProviderType::ICloudDrive:
            if (connection.destination_path) {
                return std::make_unique<ICloudDriveProvider>(
                    ICloudDriveProvider::with_root(connection.id, *connection.destination_path));
            }
            return std::make_unique<ICloudDriveProvider>(ICloudDriveProvider::create(connection.id));
        case ProviderType::GitHub:
        case ProviderType::GoogleDrive:
        case ProviderType::Dropbox:
            break;
    }
    return fail(AppError::provider(
        fmt::format("Storage provider '{}' is not available in this build", to_text(connection.provider_type))));
}

}  // namespace quillset
