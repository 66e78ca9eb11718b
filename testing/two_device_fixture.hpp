#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/provider/storage_provider.hpp"
#include "testing/sync_device.hpp"

// The two-device end-to-end suite: two installations (two databases, two
// project folders) keep one project in step through one shared store, from
// the first upload through conflicts settled each way. A provider's test
// file adds its store and one instantiation:
//
//   INSTANTIATE_TEST_SUITE_P(ICloudFolder, TwoDeviceSyncTest,
//       ::testing::Values(quillset::testing::two_device_case("icloud_folder",
//           [] { return std::make_unique<ICloudFolderStore>(); })),
//       quillset::testing::two_device_case_name);
//
// Build the case with `two_device_case`: calling it is also what links the
// suite's tests into the test program.
namespace quillset::testing {

// The store both devices reach, and how a device's connection reaches it.
class SharedStore {
public:
    virtual ~SharedStore() = default;
    // The type and destination of the connection each device stores.
    virtual ProviderType provider_type() const = 0;
    virtual std::optional<std::string> destination_path() const = 0;
    // A new, not connected provider for one device's connection; called once per operation.
    virtual Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) = 0;
    // Every file the store holds for the project, "manifest.json" among them,
    // by relative path, read behind the providers' backs.
    virtual std::map<std::string, std::string> stored_files(std::string_view project_key) = 0;
    // Another program gives the project's file new bytes in the store, behind
    // the providers' backs, as a user editing it in a file manager, the
    // store's web page or its app would; the manifest is left as it is.
    virtual void write_in_store(std::string_view project_key, std::string_view relative_path, std::string bytes) = 0;
};

struct TwoDeviceCase {
    std::string name;  // letters, digits and "_": part of the test names
    std::function<std::unique_ptr<SharedStore>()> make_store;
};

TwoDeviceCase two_device_case(std::string name, std::function<std::unique_ptr<SharedStore>()> make_store);
std::string two_device_case_name(const ::testing::TestParamInfo<TwoDeviceCase>& info);
void PrintTo(const TwoDeviceCase& value, std::ostream* out);

// What keeps the device's whole project from agreeing with the store: its
// files, byte for byte, must be exactly the ones the store's manifest lists,
// with the listed hashes, and the store must hold those bytes. None when they agree.
std::optional<std::string> disagreement_with_store(SyncDevice& device);

class TwoDeviceSyncTest : public ::testing::TestWithParam<TwoDeviceCase> {
protected:
    void SetUp() override;

    SyncDevice& device_a() { return *device_a_; }
    SyncDevice& device_b() { return *device_b_; }

    // "Sync Now" on the device, expected to succeed without a halt; afterwards
    // the device's whole project agrees with the store (see below).
    Result<SyncResult> sync(SyncDevice& device);
    // No `disagreement_with_store`.
    void expect_agrees_with_store(SyncDevice& device);
    // Both devices hold the same files byte for byte, and each agrees with the store.
    void expect_in_step();
    // A writes the project's context and pushes it; B pulls it.
    void seed();

private:
    std::unique_ptr<SharedStore> store_;
    std::unique_ptr<SyncDevice> device_a_;
    std::unique_ptr<SyncDevice> device_b_;
};

}  // namespace quillset::testing
