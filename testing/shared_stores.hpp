#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "testing/fake_clock.hpp"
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
    // Written in place, as an editor that keeps the file's inode does.
    void write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) override;
    // The clock the providers' holds run by; it moves only when a test moves it.
    ManualClock& clock() { return *clock_; }

private:
    TempDir root_;
    std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>(SystemClock::instance().now());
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
    void write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) override {
        store_->put(project_key, relative_path, std::move(bytes));
    }
    InMemoryStore& store() { return *store_; }

private:
    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
};

}  // namespace quillset::testing
