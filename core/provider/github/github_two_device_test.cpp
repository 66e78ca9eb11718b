// test-label: github
// Two installations kept in step through one context repository on the fake
// GitHub, each through the application's own provider factory.
#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/provider_factory.hpp"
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
        auto& store = context_.store();
        const std::string account = github_token_account(connection.id);
        if (auto secret = store.retrieve(kApplicationIdentifier, account); secret && !*secret) {
            if (auto stored = store.store(kApplicationIdentifier, account, GitHubTestContext::kToken); !stored) {
                return fail(std::move(stored.error()));
            }
        }
        return create_provider_with(connection, {context_.github().client(), context_.shared_store()});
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
