// test-label: github
// Two installations kept in step through one context repository on the fake
// GitHub, each through the application's own provider factory. The
// repository starts empty, as a new one on github.com does.
#include <gtest/gtest.h>

#include "testing/cloud_shared_stores.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset::testing {

// Also with GitHub under load: one call in ten turned away by a secondary rate limit.
INSTANTIATE_TEST_SUITE_P(
    GitHub, TwoDeviceSyncTest,
    ::testing::Values(two_device_case("fake_github", [] { return std::make_unique<FakeGitHubSharedStore>(); }),
                      two_device_case("fake_github_under_load",
                                      [] { return std::make_unique<FakeGitHubSharedStore>(ServiceLoad::throttled()); })),
    two_device_case_name);

}  // namespace quillset::testing
