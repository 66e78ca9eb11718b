// test-label: sync
// Every time the sync operations write comes from the container's clock.
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/service/reconciliation.hpp"
#include "core/service/sync_steps.hpp"
#include "testing/fake_clock.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::succeeded;

// Runs a sync device on a hand-set clock and an in-memory store, so a time taken from the system
// clock would fail the equality checks. The member order matters: clock_ and store_ are built
// before device_, which is given both, and are destroyed after it.
class ServiceClockTest : public ::testing::Test {
protected:
    ServiceClockTest() {
        auto options = testing::in_memory_device(store_);
        options.clock = &clock_;
        // Built here and not in an initializer, because the options need the clock's address set
        // first.
        device_.emplace(std::move(options));
    }

    std::unique_ptr<StorageProvider> provider() { return device_->connected_provider(); }

    // Every time on the project's rows and in its cloud manifest is `at`.
    void expect_times(Timestamp at) {
        for (const FileState& state : device_->file_states()) {
            EXPECT_EQ(state.updated_at, at) << state.relative_path;
            EXPECT_EQ(state.last_sync_timestamp, at) << state.relative_path;
        }
        // Only the first listed activity is compared, so at least one must have been recorded
        // before this helper is called.
        EXPECT_EQ(device_->activities().front().created_at, at);
        auto manifest = testing::remote_manifest(store_, device_->key());
        // Guards the dereferences below; a failed ASSERT leaves only this helper, and the calling
        // test goes on.
        ASSERT_TRUE(manifest.has_value());
        EXPECT_EQ(manifest->updated_at, at);
        for (const ManifestResource& resource : manifest->tracked_resources) {
            EXPECT_EQ(resource.modified_at, at) << resource.relative_path;
        }
    }

    testing::ManualClock clock_{Timestamp::from_unix(1'900'000'000)};  // far from the real now
    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    std::optional<testing::SyncDevice> device_;
};

// Takes three writers in turn, with an hour added before the second and the third: the clock reads
// 1,900,000,000, then 1,900,003,600, then 1,900,007,200. A time carried over from an earlier step
// therefore cannot pass for the current one.
TEST_F(ServiceClockTest, ARunAReconciliationAndAConflictResolutionWriteTheClocksTime) {
    device_->write("AGENTS.md", "agents\n");
    device_->write("CLAUDE.md", "claude\n");
    ASSERT_TRUE(succeeded(device_->sync()));
    const Timestamp first = clock_.now();
    EXPECT_EQ(testing::remote_manifest(store_, device_->key())->created_at, first);
    expect_times(first);

    clock_.advance(std::chrono::hours(1));
    // GEMINI.md gets the exact content of the CLAUDE.md removed next, so the two match as one
    // moved file.
    device_->write("GEMINI.md", "claude\n");
    device_->remove("CLAUDE.md");
    auto provider_for_move = provider();
    auto moved = apply_reconciliation_resolutions(
        device_->container(), device_->project(), *provider_for_move,
        {{"CLAUDE.md", ReconciliationChoice::ApplyMoveOrRename, "GEMINI.md", {}, {}},
         {"AGENTS.md", ReconciliationChoice::KeepLocalOnly, {}, {}, {}}});
    ASSERT_TRUE(succeeded(moved));
    EXPECT_EQ(device_->file_state("GEMINI.md")->updated_at, clock_.now());
    EXPECT_EQ(device_->decisions().at(0).created_at, clock_.now());
    EXPECT_EQ(testing::remote_manifest(store_, device_->key())->updated_at, clock_.now());

    clock_.advance(std::chrono::hours(1));
    device_->write("AGENTS.md", "agents, edited\n");
    // The conflict is handed over directly, not found by a sync run: the old content's hash fills
    // two of its hash fields and the edited content's hash the third. The resolution below then
    // has a conflict to act on.
    const std::string agents = hash_bytes_sha256("agents\n");
    (void)sync_steps::halt_on_conflicts(device_->container(), device_->project(),
                                        {{"AGENTS.md", agents, hash_bytes_sha256("agents, edited\n"), agents,
                                          ConflictKind::DivergentModifications, "both changed"}},
                                        "Sync halted");
    auto provider_for_resolution = provider();
    ASSERT_TRUE(succeeded(resolve_conflict(device_->container(), device_->project_id(), "AGENTS.md",
                                           ConflictResolutionChoice::keep_local(), provider_for_resolution.get())));
    EXPECT_EQ(device_->file_state("AGENTS.md")->last_sync_timestamp, clock_.now());
    auto manifest = testing::remote_manifest(store_, device_->key());
    ASSERT_TRUE(manifest.has_value());
    EXPECT_EQ(manifest->updated_at, clock_.now());
    // Only AGENTS.md was resolved, so just its entry is held to the new time.
    for (const ManifestResource& resource : manifest->tracked_resources) {
        if (resource.relative_path == "AGENTS.md") { EXPECT_EQ(resource.modified_at, clock_.now()); }
    }
}

}  // namespace
}  // namespace quillset
