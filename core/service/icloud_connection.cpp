#include "core/service/icloud_connection.hpp"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// A relative root would put the store wherever the program was started, and
// the save points every project at it.
Result<fs::path> chosen_root(const std::optional<std::string>& custom_root) {
    if (custom_root) {
        if (!custom_root->starts_with('/')) {
            return fail(ErrorCode::ValidationError,
                        fmt::format("iCloud Drive folder must be an absolute path: '{}'", *custom_root));
        }
        return fs::path(*custom_root);
    }
    auto folder = icloud_app_folder();
    if (!folder) return fail(ErrorCode::ValidationError, "iCloud Drive is only supported on macOS systems.");
    return std::move(*folder);
}

}  // namespace

Result<StorageConnection> connect_icloud_drive(const CoreServiceContainer& container,
                                               const std::optional<std::string>& custom_root) {
    auto root = chosen_root(custom_root);
    if (!root) return fail(std::move(root.error()));
    std::error_code ignored;
    fs::create_directories(*root, ignored);

    StorageConnection connection =
        StorageConnection::create(ProviderType::ICloudDrive, kICloudAccountName, shown(*root), container.clock());
    {
        auto lock = container.db().lock();
        if (auto saved = StorageConnectionRepository::save(lock.connection(), connection); !saved) {
            return fail(std::move(saved.error()));
        }
    }
    container.storage_changed();
    return connection;
}

Result<ConnectionHealth> get_connected_health(const CoreServiceContainer& container, std::string_view connection_id) {
    auto provider = container.create_provider(connection_id);
    if (!provider) return fail(std::move(provider.error()));
    (void)(*provider)->connect();
    return (*provider)->health_check();
}

}  // namespace quillset
