#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testing/in_memory_provider.hpp"
#include "testing/temp_dir.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset::testing {

// One folder every device's iCloud connection points at, through the application's own factory.
class ICloudFolderStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::ICloudDrive; }
    std::optional<std::string> destination_path() const override { return root_.path().native(); }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override;
    std::map<std::string, std::string> stored_files(std::string_view project_key) override;

private:
    TempDir root_;
};

// One in-memory store every device's (GitHub) connection reaches.
class InMemorySharedStore final : public SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::GitHub; }
    std::optional<std::string> destination_path() const override { return std::nullopt; }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        return std::make_unique<InMemoryProvider>(store_, connection.provider_type);
    }
    std::map<std::string, std::string> stored_files(std::string_view project_key) override;
    InMemoryStore& store() { return *store_; }

private:
    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
};

}  // namespace quillset::testing
