#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/provider/storage_provider.hpp"

// The provider conformance suite: the behaviour every StorageProvider shares,
// run against each provider over its own store. A provider's test file adds
// its store and one instantiation:
//
//   class ICloudFolder final : public quillset::testing::ProviderFixture { ... };
//
//   INSTANTIATE_TEST_SUITE_P(ICloudDrive, ProviderConformanceTest,
//       ::testing::Values(quillset::testing::conformance_case(
//           "icloud_drive", quillset::testing::ProviderContractTraits::of(quillset::ProviderType::ICloudDrive),
//           [] { return std::make_unique<ICloudFolder>(); })),
//       quillset::testing::conformance_case_name);
//
// Build the case with `conformance_case`: calling it is also what links the
// suite's tests into the test program.
namespace quillset::testing {

// One store for one test: a temporary folder, a fake server, ...
class ProviderFixture {
public:
    virtual ~ProviderFixture() = default;
    // A new, not connected provider over this store. Several may be made in
    // one test; each must see what the others wrote.
    virtual std::unique_ptr<StorageProvider> make_provider() = 0;
    // Everything the store holds, one line per item in a stable order (for
    // example "path sha256"). Compared before and after calls that must
    // change nothing.
    virtual std::vector<std::string> store_state() = 0;
};

// What the contract leaves to each provider, as far as the suite checks it.
struct ProviderContractTraits {
    ProviderCapabilities capabilities;
    AppError not_connected_error = AppError::provider("");
    bool defines_discover_projects = true;   // else the default: always empty
    bool defines_initialization = false;     // is_initialized and initialize of its own
    bool versions_deletion_only_batches = false;  // a batch of deletions reports a new remote version
    // read_manifest answers a manifest made up from the files under a key that has none of its own
    bool makes_up_manifest_for_files = false;

    // The traits of the real provider of that type.
    static ProviderContractTraits of(ProviderType type);
};

struct ProviderConformanceCase {
    std::string name;  // letters, digits and "_": part of the test names
    ProviderContractTraits traits;
    std::function<std::unique_ptr<ProviderFixture>()> make_fixture;
};

ProviderConformanceCase conformance_case(std::string name, ProviderContractTraits traits,
                                         std::function<std::unique_ptr<ProviderFixture>()> make_fixture);
std::string conformance_case_name(const ::testing::TestParamInfo<ProviderConformanceCase>& info);
void PrintTo(const ProviderConformanceCase& value, std::ostream* out);

class ProviderConformanceTest : public ::testing::TestWithParam<ProviderConformanceCase> {
protected:
    void SetUp() override;

    const ProviderContractTraits& traits() const { return GetParam().traits; }
    ProviderFixture& store() { return *fixture_; }
    // A new provider over the store, connected (the test fails if it cannot be).
    std::unique_ptr<StorageProvider> connected_provider();

private:
    std::unique_ptr<ProviderFixture> fixture_;
};

}  // namespace quillset::testing
