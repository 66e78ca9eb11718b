// test-label: google-drive
// The shared suites with Google Drive as the store: the provider conformance
// suite, and two installations kept in step through the provider factory.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/oauth_credentials.hpp"
#include "core/service/provider_factory.hpp"
#include "testing/cloud_shared_stores.hpp"
#include "testing/google_drive_test_context.hpp"
#include "testing/provider_conformance.hpp"
#include "testing/service_load.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

using testing::GoogleDriveTestContext;

class FakeDriveStore final : public testing::ProviderFixture {
public:
    explicit FakeDriveStore(testing::ServiceLoad load = {}) { context_.drive().put_under(load); }
    std::unique_ptr<StorageProvider> make_provider() override { return context_.provider(); }
    std::vector<std::string> store_state() override {
        std::vector<std::string> lines;
        for (const auto& item : context_.drive().items()) {
            lines.push_back(fmt::format("{} {} {} {} {}", item.id, item.name, fmt::join(item.parents, ","),
                                        item.trashed, hash_bytes_sha256(item.bytes)));
        }
        return lines;
    }

private:
    GoogleDriveTestContext context_;
};

}  // namespace
}  // namespace quillset

namespace quillset::testing {

// Each suite runs twice: on a Drive that answers at once, and on one under
// load (one answer in ten a rate limit, listings in uneven pages).
INSTANTIATE_TEST_SUITE_P(
    GoogleDrive, ProviderConformanceTest,
    ::testing::Values(conformance_case("google_drive", ProviderContractTraits::of(ProviderType::GoogleDrive),
                                       [] { return std::make_unique<FakeDriveStore>(); }),
                      conformance_case("google_drive_under_load", ProviderContractTraits::of(ProviderType::GoogleDrive),
                                       [] { return std::make_unique<FakeDriveStore>(ServiceLoad::throttled()); })),
    conformance_case_name);

INSTANTIATE_TEST_SUITE_P(
    GoogleDrive, TwoDeviceSyncTest,
    ::testing::Values(two_device_case("fake_google_drive", [] { return std::make_unique<FakeDriveSharedStore>(); }),
                      two_device_case("fake_google_drive_under_load",
                                      [] { return std::make_unique<FakeDriveSharedStore>(ServiceLoad::throttled()); })),
    two_device_case_name);

}  // namespace quillset::testing
