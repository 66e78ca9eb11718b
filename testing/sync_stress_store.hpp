#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/hooked_provider.hpp"
#include "testing/sync_device.hpp"
#include "testing/two_device_fixture.hpp"

// The stores the multi-device stress tests run on, each with hooks around
// every provider call and the faults its own fake can answer with.
namespace quillset::testing {

// A fault the store's own fake (or the in-memory store) answers with.
struct StressFault {
    std::string name;
    std::function<void()> arm;  // for the next matching request
};

// A store the devices share, with hooks and failures around every provider call.
class StressStore {
public:
    StressStore(std::string name, std::unique_ptr<SharedStore> shared);

    const std::string& name() const { return name_; }
    SharedStore& shared() { return *shared_; }
    ProviderHooks& hooks() { return *hooks_; }
    // A new installation reaching the store through hooked providers.
    std::unique_ptr<SyncDevice> new_device();

    // The in-memory store, for failures part way through a batch; null elsewhere.
    InMemoryStore* memory = nullptr;
    // The store's own faults (the fake's error answers), armed for the next request they match.
    std::vector<StressFault> faults;
    // Runs `action` inside the next request that creates the project's place
    // in the store (a folder on Drive), else right before the next batch.
    std::function<void(std::function<void()>)> during_next_creation;
    // What is wrong with how the store laid the project out ("two 'Quillset'
    // folders"), one problem per line; empty when nothing is.
    std::function<std::string()> layout_problems = [] { return std::string(); };
    // Runs `action` part way through the next batch: after its first upload,
    // before its manifest. Unset where the store has no such point.
    std::function<void(std::function<void()>)> part_way_through_next_batch;
    // Runs `action` right before the next manifest reaches the store, the
    // batch's uploads in before it. Unset where the store has no such point.
    std::function<void(std::function<void()>)> before_next_manifest;
    // Fails the put-back a late manifest makes at the path (its next uploads
    // there, as the service fails them). Unset where the store has none.
    std::function<void(const std::string& relative_path)> fail_put_back_of;
    // Forgets the store's own faults armed and not yet fired, where it can.
    std::function<void()> forget_store_faults = [] {};
    // Moves the store's clock on, where it keeps one: time passing between
    // rounds, or while a user waits to sync again.
    std::function<void(std::chrono::seconds)> pass_time = [](std::chrono::seconds) {};
    // How long bytes a writer left unlisted may hold another device's batch off, by the store's clock.
    std::chrono::seconds unlisted_bytes_hold{0};
    // How long listed bytes that are not the listed version may be a batch
    // under way, by the store's clock, before a read takes them in as a
    // change made in the store; none on a store whose batches land whole or
    // under a lock.
    std::chrono::seconds outside_edit_hold{0};
    // How long a listed file gone from the store, or still holding the version
    // listed there before, may be the store's own sync still delivering another
    // machine's batch, by the store's clock; none on a store no sync of its own carries.
    std::chrono::seconds delivery_hold{0};
    // A minute passes between rounds.
    void next_round() { pass_time(std::chrono::minutes(1)); }

    // Forgets every hook and failure not yet fired.
    void clear_faults();

private:
    std::string name_;
    std::unique_ptr<SharedStore> shared_;
    std::shared_ptr<ProviderHooks> hooks_ = std::make_shared<ProviderHooks>();
};

// One store of a test run on each: its name (a part of the test's name) and how it is made.
struct StressStoreCase {
    std::string name;
    std::function<StressStore()> make;
};
void PrintTo(const StressStoreCase& value, std::ostream* out);
std::string stress_store_case_name(const ::testing::TestParamInfo<StressStoreCase>& info);

StressStore in_memory_stress_store();
StressStore icloud_folder_stress_store();
StressStore fake_github_stress_store();
StressStore fake_google_drive_stress_store();
StressStore fake_dropbox_stress_store();

}  // namespace quillset::testing
