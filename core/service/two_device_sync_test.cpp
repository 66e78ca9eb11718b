// test-label: sync
// Two installations kept in step through one iCloud folder root, and through
// the in-memory store.
#include <gtest/gtest.h>

#include "core/service/provider_factory.hpp"
#include "testing/temp_dir.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

using testing::SharedStore;
using testing::TwoDeviceSyncTest;

// One folder both devices' iCloud connections point at, through the application's own factory.
class ICloudFolderStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::ICloudDrive; }
    std::optional<std::string> destination_path() const override { return root_.path().native(); }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        return create_provider(connection);
    }

private:
    testing::TempDir root_;
};

class InMemorySharedStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::GitHub; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        return std::make_unique<testing::InMemoryProvider>(store_, connection.provider_type);
    }

private:
    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
};

INSTANTIATE_TEST_SUITE_P(
    Stores, TwoDeviceSyncTest,
    ::testing::Values(testing::two_device_case("icloud_folder", [] { return std::make_unique<ICloudFolderStore>(); }),
                      testing::two_device_case("in_memory", [] { return std::make_unique<InMemorySharedStore>(); })),
    testing::two_device_case_name);

}  // namespace
}  // namespace quillset
