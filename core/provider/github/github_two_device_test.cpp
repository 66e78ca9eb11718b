// test-label: github
// Two installations kept in step through one context repository on the fake
// GitHub, each through the application's own provider factory. The
// repository starts empty, as a new one on github.com does.
#include <gtest/gtest.h>

#include "testing/github_test_context.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

using testing::GitHubTestContext;

class FakeGitHubSharedStore final : public testing::SharedStore {
public:
    ProviderType provider_type() const override { return ProviderType::GitHub; }
    std::optional<std::string> destination_path() const override { return std::string(GitHubTestContext::kTarget); }
    Result<std::unique_ptr<StorageProvider>> make_provider(const StorageConnection& connection) override {
        // Each device signed in with its own connection to the same account.
        return context_.provider_for(connection);
    }

private:
    GitHubTestContext context_;
};

}  // namespace
}  // namespace quillset

namespace quillset::testing {

INSTANTIATE_TEST_SUITE_P(GitHub, TwoDeviceSyncTest,
                         ::testing::Values(two_device_case("fake_github",
                                                           [] { return std::make_unique<FakeGitHubSharedStore>(); })),
                         two_device_case_name);

}  // namespace quillset::testing
