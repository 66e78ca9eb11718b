#include "testing/shared_stores.hpp"

#include "core/service/provider_factory.hpp"

namespace quillset::testing {

Result<std::unique_ptr<StorageProvider>> ICloudFolderStore::make_provider(const StorageConnection& connection) {
    return create_provider(connection);
}

}  // namespace quillset::testing
