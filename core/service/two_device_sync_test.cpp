// test-label: sync
// Two installations kept in step through one iCloud folder root, and through
// the in-memory store.
#include <gtest/gtest.h>

#include "testing/shared_stores.hpp"

namespace quillset {
namespace {

using testing::ICloudFolderStore;
using testing::InMemorySharedStore;
using testing::TwoDeviceSyncTest;

INSTANTIATE_TEST_SUITE_P(
    Stores, TwoDeviceSyncTest,
    ::testing::Values(testing::two_device_case("icloud_folder", [] { return std::make_unique<ICloudFolderStore>(); }),
                      testing::two_device_case("in_memory", [] { return std::make_unique<InMemorySharedStore>(); })),
    testing::two_device_case_name);

}  // namespace
}  // namespace quillset
