// test-label: provider
#include "testing/in_memory_provider.hpp"

#include <algorithm>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/common/uuid.hpp"
#include "testing/provider_conformance.hpp"
#include "testing/result_assertions.hpp"

namespace quillset::testing {
namespace {

class InMemoryFixture final : public ProviderFixture {
public:
    std::unique_ptr<StorageProvider> make_provider() override { return std::make_unique<InMemoryProvider>(store_); }
    std::vector<std::string> store_state() override {
        std::vector<std::string> lines;
        for (const auto& [key, files] : store_->contents()) {
            for (const auto& [path, bytes] : files) lines.push_back(fmt::format("{}/{} {}", key, path, hash_bytes_sha256(bytes)));
        }
        return lines;
    }

private:
    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
};

ProviderContractTraits in_memory_traits() {
    ProviderContractTraits traits;
    traits.capabilities = provider_capabilities(ProviderType::GitHub);
    traits.not_connected_error = provider_not_connected_error(ProviderType::GitHub);
    traits.versions_deletion_only_batches = true;
    return traits;
}

INSTANTIATE_TEST_SUITE_P(InMemory, ProviderConformanceTest,
                         ::testing::Values(conformance_case("in_memory", in_memory_traits(),
                                                            [] { return std::make_unique<InMemoryFixture>(); })),
                         conformance_case_name);

class InMemoryProviderTest : public ::testing::Test {
protected:
    InMemoryProvider connected() {
        InMemoryProvider provider(store_);
        EXPECT_TRUE(succeeded(provider.connect()));
        return provider;
    }

    std::shared_ptr<InMemoryStore> store_ = std::make_shared<InMemoryStore>();
};

TEST_F(InMemoryProviderTest, LogsEveryCallInOrderWithItsArguments) {
    auto provider = connected();
    const std::vector<ResourceChange> batch = {ResourceChange::upsert("a.md", "a"), ResourceChange::deletion("b.md")};
    EXPECT_EQ(provider.read_manifest("alpha"), std::nullopt);
    EXPECT_EQ(error_code_of(provider.read_resource("alpha", "x.md")), ErrorCode::NotFound);
    EXPECT_TRUE(succeeded(provider.apply_changes("alpha", batch)));

    const auto requests = store_->requests();
    ASSERT_EQ(requests.size(), 4U);
    EXPECT_EQ(store_->operations(),
              (std::vector{ProviderOperation::Connect, ProviderOperation::ReadManifest, ProviderOperation::ReadResource,
                           ProviderOperation::ApplyChanges}));
    EXPECT_EQ(requests[1].project_key, "alpha");
    EXPECT_EQ(requests[2].relative_path, "x.md");
    EXPECT_EQ(requests[3].changes, batch);
}

TEST_F(InMemoryProviderTest, ScriptedFailuresHitTheirOperationForTheirCount) {
    store_->script_failure({ProviderOperation::Connect, AppError::provider("offline"), std::nullopt, 1U});
    InMemoryProvider provider(store_);
    EXPECT_EQ(error_of(provider.connect()), AppError::provider("offline"));
    EXPECT_FALSE(provider.is_connected());
    EXPECT_TRUE(succeeded(provider.connect()));

    store_->script_failure({ProviderOperation::ReadManifest, AppError(ErrorCode::IoError, "disk"), std::nullopt, std::nullopt});
    EXPECT_EQ(error_code_of(provider.read_manifest("alpha")), ErrorCode::IoError);
    EXPECT_EQ(error_code_of(provider.read_manifest("alpha")), ErrorCode::IoError);
    store_->clear_failures();
    EXPECT_EQ(provider.read_manifest("alpha"), std::nullopt);
}

TEST_F(InMemoryProviderTest, AFailureScriptedForAPathHitsOnlyThatPath) {
    store_->put("alpha", "a.md", "a");
    store_->put("alpha", "b.md", "b");
    store_->script_failure({ProviderOperation::ReadResource, AppError(ErrorCode::NotFound, "gone"), "b.md", std::nullopt});
    auto provider = connected();
    EXPECT_EQ(provider.read_resource("alpha", "a.md"), "a");
    EXPECT_EQ(error_of(provider.read_resource("alpha", "b.md")), AppError(ErrorCode::NotFound, "gone"));
}

TEST_F(InMemoryProviderTest, ABatchFailingPartWayKeepsTheChangesBeforeIt) {
    store_->script_failure({ProviderOperation::ApplyChanges, AppError(ErrorCode::ConflictError, "stale"), "b.md", 1U});
    auto provider = connected();
    const auto result = provider.apply_changes(
        "alpha", {ResourceChange::upsert("a.md", "a"), ResourceChange::upsert("b.md", "b"), ResourceChange::upsert("c.md", "c")});
    EXPECT_EQ(error_code_of(result), ErrorCode::ConflictError);
    EXPECT_EQ(store_->get("alpha", "a.md"), "a");
    EXPECT_EQ(store_->get("alpha", "b.md"), std::nullopt);
    EXPECT_EQ(store_->get("alpha", "c.md"), std::nullopt);
}

TEST_F(InMemoryProviderTest, InvalidPathsFailTheBatchBeforeAnythingIsWritten) {
    auto provider = connected();
    const auto result = provider.apply_changes(
        "alpha", {ResourceChange::upsert("a.md", "a"), ResourceChange::upsert("b.md", "b"), ResourceChange::upsert("../c.md", "c")});
    EXPECT_EQ(error_code_of(result), ErrorCode::SecurityViolation);
    EXPECT_TRUE(store_->contents().empty());
    EXPECT_EQ(store_->revision(), 0U);
}

// Two devices that planned from the same manifest race their batches: the
// check of the version and the writes after it are one step, so exactly one
// lands and the other changes nothing.
TEST_F(InMemoryProviderTest, OfTwoBatchesPlannedFromOneManifestExactlyOneLands) {
    auto reader = connected();
    for (int round = 0; round < 200; ++round) {
        auto read = reader.read_versioned_manifest("alpha");
        ASSERT_TRUE(succeeded(read));
        std::vector<std::vector<ResourceChange>> batches(2);
        for (std::size_t writer = 0; writer < batches.size(); ++writer) {
            for (int file = 0; file < 8; ++file) {
                batches[writer].push_back(
                    ResourceChange::upsert(fmt::format("f{}.md", file), fmt::format("writer {} round {}", writer, round)));
            }
            batches[writer].push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName),
                                                             fmt::format("manifest of writer {} round {}", writer, round),
                                                             read->version));
        }
        std::vector<Result<ChangeBatchOutcome>> outcomes(2, fail(AppError::provider("not run")));
        std::vector<std::thread> writers;
        for (std::size_t writer = 0; writer < batches.size(); ++writer) {
            writers.emplace_back([&, writer] { outcomes[writer] = connected().apply_changes("alpha", batches[writer]); });
        }
        for (std::thread& thread : writers) thread.join();
        const int landed = static_cast<int>(std::ranges::count_if(outcomes, [](const auto& o) { return o.has_value(); }));
        ASSERT_EQ(landed, 1) << "round " << round;
        const std::size_t winner = outcomes[0] ? 0 : 1;
        EXPECT_TRUE(is_stale_remote(outcomes[1 - winner].error()));
        for (int file = 0; file < 8; ++file) {
            EXPECT_EQ(store_->get("alpha", fmt::format("f{}.md", file)), fmt::format("writer {} round {}", winner, round));
        }
        // The winner's manifest text is no manifest; the next round starts from a real one.
        auto manifest = CloudManifest::create("alpha", "Alpha", uuid::new_v4());
        ASSERT_TRUE(succeeded(manifest));
        ASSERT_TRUE(succeeded(store_->put_manifest("alpha", *manifest)));
    }
}

TEST_F(InMemoryProviderTest, StandsInForTheGivenProviderType) {
    InMemoryProvider provider(store_, ProviderType::Dropbox);
    EXPECT_EQ(provider.capabilities(), provider_capabilities(ProviderType::Dropbox));
    EXPECT_EQ(error_of(provider.read_manifest("alpha")), provider_not_connected_error(ProviderType::Dropbox));
}

}  // namespace
}  // namespace quillset::testing
