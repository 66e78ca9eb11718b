// test-label: sync-stress
// Several devices sharing one store, with overlapping syncs and a store that
// fails now and then: no edit may be lost and every device must converge.
// QUILLSET_STRESS_SEED and QUILLSET_STRESS_ROUNDS set the randomized tests'
// seed and length, QUILLSET_STRESS_MINUTES a long run of one run after
// another; a failure prints the seed and the steps that led to it.
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/domain/git.hpp"
#include "core/service/conflict_resolution.hpp"
#include "core/storage/db.hpp"
#include "testing/hooked_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/sync_stress_run.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::ProviderOperation;
using testing::succeeded;
using testing::StressStore;
using testing::SyncDevice;

using StoreCase = testing::StressStoreCase;

class SyncStressTest : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override { store_ = std::make_unique<StressStore>(GetParam().make()); }

    SyncDevice& add_device() { return *devices_.emplace_back(store_->new_device()); }
    std::unique_ptr<StorageProvider> provider_of(SyncDevice& device) { return device.connected_provider(); }

    void expect_synced(SyncDevice& device) {
        auto result = device.sync();
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->status, SyncActivityStatus::Success) << result->message;
    }
    // Every device holds the same files, byte for byte, and agrees with the store.
    void expect_in_step() {
        for (const auto& device : devices_) {
            EXPECT_EQ(device->files(), devices_.front()->files());
            EXPECT_EQ(testing::disagreement_with_store(*device), std::nullopt);
        }
    }

    // Two devices in step, both holding AGENTS.md and CLAUDE.md as A wrote them.
    std::pair<SyncDevice&, SyncDevice&> two_devices_in_step() {
        SyncDevice& a = add_device();
        SyncDevice& b = add_device();
        a.write("AGENTS.md", "agents\n");
        a.write("CLAUDE.md", "claude\n");
        expect_synced(a);
        expect_synced(b);
        return {a, b};
    }

    std::unique_ptr<StressStore> store_;
    std::vector<std::unique_ptr<SyncDevice>> devices_;
};

// ---- the cases seen, one by one

TEST_P(SyncStressTest, OverlappingSyncsNeitherDeleteAnEditNorAFileCreatedMeanwhile) {
    SyncDevice& a = add_device();
    SyncDevice& b = add_device();
    a.write("AGENTS.md", "base\n");
    a.write("CLAUDE.md", "claude\n");
    expect_synced(a);
    expect_synced(b);

    // A edits while B deletes; A's run lands between B's manifest read and B's batch.
    a.write("AGENTS.md", "base\nA's edit\n");
    b.remove("AGENTS.md");
    store_->hooks().before_next(ProviderOperation::ApplyChanges, [&] { expect_synced(a); });
    auto deleting = b.sync();
    ASSERT_TRUE(succeeded(deleting));
    ASSERT_EQ(deleting->status, SyncActivityStatus::Conflict) << deleting->message;
    EXPECT_EQ(deleting->conflicts.at(0).reason, ConflictKind::LocalDeletedRemoteModified);
    EXPECT_EQ(provider_of(a)->read_resource(a.key(), "AGENTS.md").value_or("<gone>"), "base\nA's edit\n");
    auto provider = provider_of(b);
    ASSERT_TRUE(succeeded(resolve_conflict(b.container(), b.project_id(), "AGENTS.md",
                                           ConflictResolutionChoice::keep_remote(), provider.get())));

    // B creates a file and pushes it while A's run is under way.
    b.write("GEMINI.md", "new on B\n");
    a.write("CLAUDE.md", "claude\nA's edit\n");
    store_->hooks().before_next(ProviderOperation::ApplyChanges, [&] { expect_synced(b); });
    expect_synced(a);
    expect_synced(b);
    expect_synced(a);
    expect_in_step();
    EXPECT_EQ(b.read("GEMINI.md"), "new on B\n");
    EXPECT_EQ(b.read("CLAUDE.md"), "claude\nA's edit\n");
    EXPECT_EQ(b.read("AGENTS.md"), "base\nA's edit\n");
}

TEST_P(SyncStressTest, AListedFileWhoseBytesAreGoneNeitherStopsTheProjectNorCostsTheCopiesDevicesHold) {
    auto [a, b] = two_devices_in_step();

    // After a lost race the manifest lists a version of CLAUDE.md whose bytes the store no longer holds.
    auto provider = provider_of(a);
    auto manifest = provider->read_manifest(a.key());
    ASSERT_TRUE(succeeded(manifest) && manifest->has_value());
    for (ManifestResource& resource : (*manifest)->tracked_resources) {
        if (resource.relative_path == "CLAUDE.md") resource.hash = hash_bytes_sha256("lost edit\n");
    }
    ASSERT_TRUE(succeeded(provider->apply_changes(a.key(), {ResourceChange::deletion("CLAUDE.md")})));
    ASSERT_TRUE(succeeded(provider->write_manifest(a.key(), **manifest)));

    // A new device syncs what there is, and says what it could not get, and from where it would come.
    SyncDevice& c = add_device();
    auto partial = c.sync();
    EXPECT_EQ(testing::error_of(partial),
              AppError(ErrorCode::NotFound, "'CLAUDE.md' is listed in the cloud's manifest, but the cloud holds no "
                                            "bytes for it; sync a device that holds the file to put it back"));
    EXPECT_EQ(c.read("AGENTS.md"), "agents\n");
    EXPECT_FALSE(c.read("CLAUDE.md").has_value());
    // A device holding the file puts its copy back, and everyone gets it.
    expect_synced(b);
    expect_synced(c);
    expect_synced(a);
    expect_in_step();
    EXPECT_EQ(c.read("CLAUDE.md"), "claude\n");
}

// Another program removed a listed file from the store, the manifest left
// listing the version every device holds. A new device cannot fetch it; the
// next device holding that version puts it back under the same entry, and
// the new device settles at its next sync.
TEST_P(SyncStressTest, AListedFileRemovedInTheStoreIsPutBackByADeviceHoldingIt) {
    auto [a, b] = two_devices_in_step();
    auto provider = provider_of(a);
    const auto listed = provider->read_manifest(a.key());
    ASSERT_TRUE(succeeded(listed) && *listed);
    ASSERT_TRUE(succeeded(provider->apply_changes(a.key(), {ResourceChange::deletion("CLAUDE.md")})));

    SyncDevice& c = add_device();
    (void)c.sync();
    expect_synced(b);
    // Where the store's own sync may still be bringing a manifest without it, a while passes first.
    store_->pass_time(store_->delivery_hold);
    expect_synced(b);
    expect_synced(a);
    expect_synced(c);
    expect_in_step();
    EXPECT_EQ(c.read("CLAUDE.md"), "claude\n");
    const auto relisted = provider_of(c)->read_manifest(c.key());
    ASSERT_TRUE(succeeded(relisted) && *relisted);
    ASSERT_NE((*relisted)->find_resource("CLAUDE.md"), nullptr);
    EXPECT_EQ(*(*relisted)->find_resource("CLAUDE.md"), *(*listed)->find_resource("CLAUDE.md"));
}

TEST_P(SyncStressTest, AnEditSavedDuringASyncIsNeitherOverwrittenNorDeleted) {
    auto [a, b] = two_devices_in_step();
    b.write("AGENTS.md", "agents\nB's edit\n");
    b.remove("CLAUDE.md");
    expect_synced(b);

    // While A's run fetches B's edit, A's user saves edits to both files.
    store_->hooks().before_next(
        ProviderOperation::ReadResource,
        [&] {
            a.write("AGENTS.md", "agents\nA's edit\n");
            a.write("CLAUDE.md", "claude\nA's edit\n");
        },
        "AGENTS.md");
    expect_synced(a);
    EXPECT_EQ(a.read("AGENTS.md"), "agents\nA's edit\n");
    EXPECT_EQ(a.read("CLAUDE.md"), "claude\nA's edit\n");
    // Both sides changed both files: the next run says so instead of choosing.
    auto next = a.sync();
    ASSERT_TRUE(succeeded(next));
    EXPECT_EQ(next->status, SyncActivityStatus::Conflict);
    EXPECT_EQ(next->conflicts.size(), 2u);
}

TEST_P(SyncStressTest, AFileThatVanishesBeforeItsUploadIsLeftOutOfTheBatch) {
    SyncDevice& a = add_device();
    SyncDevice& b = add_device();
    a.write("AGENTS.md", "agents\n");
    expect_synced(a);
    expect_synced(b);
    b.write("AGENTS.md", "agents\nB\n");
    expect_synced(b);

    a.write("GEMINI.md", "short-lived\n");
    store_->hooks().before_next(ProviderOperation::ReadResource, [&] { a.remove("GEMINI.md"); }, "AGENTS.md");
    expect_synced(a);
    expect_synced(b);
    expect_in_step();
    EXPECT_FALSE(b.read("GEMINI.md").has_value());
}

TEST_P(SyncStressTest, AConflictResolutionWhoseWritesFailReportsItAndTheNextSyncPushesTheResolvedText) {
    SyncDevice& a = add_device();
    SyncDevice& b = add_device();
    a.write("AGENTS.md", "base\n");
    expect_synced(a);
    expect_synced(b);
    a.write("AGENTS.md", "base\nA\n");
    b.write("AGENTS.md", "base\nB\n");
    expect_synced(a);
    ASSERT_EQ(b.sync()->status, SyncActivityStatus::Conflict);

    // The file lands but the manifest listing it does not (part way on the
    // in-memory store, a lost reply elsewhere).
    if (store_->memory != nullptr) {
        store_->memory->script_failure({ProviderOperation::ApplyChanges, AppError::provider("manifest write failed"),
                                       std::string(CloudManifest::kFileName), 1});
        store_->memory->script_failure(
            {ProviderOperation::WriteManifest, AppError::provider("manifest write failed"), std::nullopt, 1});
    } else {
        store_->hooks().fail_next(ProviderOperation::ApplyChanges, AppError::provider("reply lost"), true);
        store_->hooks().fail_next(ProviderOperation::WriteManifest, AppError::provider("reply lost"));
    }
    auto provider = provider_of(b);
    auto resolved = resolve_conflict(b.container(), b.project_id(), "AGENTS.md",
                                     ConflictResolutionChoice::merge("base\nA\nB\n"), provider.get());
    EXPECT_FALSE(resolved.has_value());
    store_->hooks().clear();
    if (store_->memory != nullptr) store_->memory->clear_failures();

    expect_synced(b);
    expect_synced(a);
    expect_in_step();
    EXPECT_EQ(a.read("AGENTS.md"), "base\nA\nB\n");
}

// A renames a file while B appends to it, and B's sync lands between A's
// manifest read and A's batch: the rename's deletion of the old path must not
// take the appended line with it.
TEST_P(SyncStressTest, ARenameOverAnotherDevicesAppendKeepsTheAppendedLine) {
    SyncDevice& a = add_device();
    SyncDevice& b = add_device();
    a.write(".claude/notes.md", "one\n");
    expect_synced(a);
    expect_synced(b);
    const std::string renamed = ".claude/agents/r\xc3\xa9sum\xc3\xa9.md";
    fs::create_directories((a.folder() / renamed).parent_path());
    fs::rename(a.folder() / ".claude/notes.md", a.folder() / renamed);
    b.write(".claude/notes.md", "one\nappended by B\n");
    store_->hooks().before_next(ProviderOperation::ApplyChanges, [&] { expect_synced(b); });

    auto renaming = a.sync();
    ASSERT_TRUE(succeeded(renaming));
    ASSERT_EQ(renaming->status, SyncActivityStatus::Conflict) << renaming->message;
    ASSERT_EQ(renaming->conflicts.size(), 1u);
    EXPECT_EQ(renaming->conflicts[0].relative_path, ".claude/notes.md");
    EXPECT_EQ(renaming->conflicts[0].reason, ConflictKind::LocalDeletedRemoteModified);
    auto provider = provider_of(a);
    ASSERT_TRUE(succeeded(resolve_conflict(a.container(), a.project_id(), ".claude/notes.md",
                                           ConflictResolutionChoice::keep_remote(), provider.get())));
    expect_synced(a);
    expect_synced(b);
    expect_in_step();
    EXPECT_EQ(b.read(".claude/notes.md"), "one\nappended by B\n");
    EXPECT_EQ(b.read(renamed), "one\n");
}

// Bytes in the store that are not the version the manifest lists are never
// applied; a run that therefore applied nothing says so, neither claiming
// files nor answering that the project is up to date.
TEST_P(SyncStressTest, AFileGoneFromEveryDeviceAndBroughtBackWithItsOldBytesIsSyncedAgainNotDeleted) {
    SyncDevice& a = add_device();
    SyncDevice& b = add_device();
    a.write("AGENTS.md", "agents\n");
    // Each pair is deleted on both devices; B's sync then finds it gone on both
    // sides, alone or beside a download, and each file comes back on one device
    // as it was (an undo, a rename back).
    for (const bool beside_a_download : {false, true}) {
        SCOPED_TRACE(beside_a_download ? "beside a download" : "alone");
        const std::string tag = beside_a_download ? "-beside" : "";
        const std::string back_on_a = ".cursor/rules/back-on-a" + tag + ".mdc";
        const std::string back_on_b = ".cursor/rules/back-on-b" + tag + ".mdc";
        a.write(back_on_a, "rule kept by A\n");
        a.write(back_on_b, "rule kept by B\n");
        expect_synced(a);
        expect_synced(b);

        a.remove(back_on_a);
        a.remove(back_on_b);
        expect_synced(a);
        b.remove(back_on_a);
        b.remove(back_on_b);
        if (beside_a_download) {
            a.write("AGENTS.md", "agents\nbeside\n");
            expect_synced(a);
        }
        expect_synced(b);

        a.write(back_on_a, "rule kept by A\n");
        b.write(back_on_b, "rule kept by B\n");
        expect_synced(a);
        expect_synced(b);
        expect_synced(a);
        expect_synced(b);
        EXPECT_EQ(a.read(back_on_a), "rule kept by A\n");
        EXPECT_EQ(a.read(back_on_b), "rule kept by B\n");
        expect_in_step();
    }
}

TEST_P(SyncStressTest, TwoFirstSyncsAtOnceMakeOneProjectThatHoldsTheFilesOfBoth) {
    SyncDevice& a = add_device();
    SyncDevice& b = add_device();
    a.write("AGENTS.md", "from A\n");
    b.write(".claude/r\xc3\xa9sum\xc3\xa9.md", "from B\n");
    // B's whole first sync runs inside A's first creation in the store.
    store_->during_next_creation([&] { expect_synced(b); });
    expect_synced(a);
    expect_synced(b);
    expect_synced(a);
    expect_in_step();
    EXPECT_EQ(b.read("AGENTS.md"), "from A\n");
    EXPECT_EQ(a.read(".claude/r\xc3\xa9sum\xc3\xa9.md"), "from B\n");
    EXPECT_EQ(store_->layout_problems(), "");
}

// The files the store holds for the project that its manifest does not list.
std::vector<std::string> unlisted_files(StressStore& store, const std::string& key) {
    std::set<std::string> listed;
    const auto files = store.shared().stored_files(key);
    if (const auto text = files.find(std::string(CloudManifest::kFileName)); text != files.end()) {
        if (auto manifest = CloudManifest::from_json(text->second)) {
            for (const ManifestResource& resource : manifest->tracked_resources) listed.insert(resource.relative_path);
        }
    }
    std::vector<std::string> paths;
    for (const auto& [path, bytes] : files) {
        if (path != CloudManifest::kFileName && !listed.contains(path)) paths.push_back(path);
    }
    return paths;
}

// A's batch is cut off after its uploads, before its manifest; then A's user
// deletes, renames or reverts the file before any sync of it succeeds. A's
// next sync takes back the bytes no manifest lists as sent, unless another
// device has listed that path meanwhile: then they are that device's file.
TEST_P(SyncStressTest, BytesABatchCutOffBeforeItsManifestLeftAreTakenBackUnlessListedMeanwhile) {
    if (GetParam().name == "fake_github") {
        GTEST_SKIP() << "a commit lands whole, and a file committed to the repository directly is adopted";
    }
    const std::string created = ".cursor/rules/new.mdc";
    const std::string renamed = ".claude/agents/r\xc3\xa9sum\xc3\xa9.md";
    struct Row {
        const char* name;
        std::string path;  // written by A and cut off
        std::string text;
        std::function<void(SyncDevice& a, SyncDevice& b)> meanwhile;
        std::map<std::string, std::string> stored_after;  // besides what was there before
    };
    const std::vector<Row> rows = {
        {"created, then deleted", created, "new rule\n", [&](SyncDevice& a, SyncDevice&) { a.remove(created); }, {}},
        {"created, then renamed", created, "new rule\n",
         [&](SyncDevice& a, SyncDevice&) {
             fs::create_directories((a.folder() / renamed).parent_path());
             fs::rename(a.folder() / created, a.folder() / renamed);
         },
         {{renamed, "new rule\n"}}},
        {"edited, then the edit undone", "AGENTS.md", "agents\nA's edit\n",
         [](SyncDevice& a, SyncDevice&) { a.write("AGENTS.md", "agents\n"); }, {}},
        {"created, then deleted while another device lists the same bytes there", created, "new rule\n",
         [&](SyncDevice& a, SyncDevice& b) {
             a.remove(created);
             b.write(created, "new rule\n");
             expect_synced(b);
         },
         {{created, "new rule\n"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        devices_.clear();  // they reach the store being replaced
        SetUp();
        SyncDevice& a = add_device();
        SyncDevice& b = add_device();
        a.write("AGENTS.md", "agents\n");
        expect_synced(a);
        expect_synced(b);
        const std::string key = a.key();
        std::map<std::string, std::string> expected = store_->shared().stored_files(key);
        expected.erase(std::string(CloudManifest::kFileName));
        for (const auto& [path, bytes] : row.stored_after) expected[path] = bytes;

        a.write(row.path, row.text);
        store_->hooks().cut_next_batch_before_manifest(AppError::provider("connection lost"));
        EXPECT_FALSE(a.sync().has_value());
        ASSERT_EQ(store_->shared().stored_files(key).at(row.path), row.text);

        row.meanwhile(a, b);
        expect_synced(a);
        expect_synced(b);
        expect_synced(a);
        EXPECT_EQ(unlisted_files(*store_, key), std::vector<std::string>{});
        auto stored = store_->shared().stored_files(key);
        stored.erase(std::string(CloudManifest::kFileName));
        EXPECT_EQ(stored, expected);
        expect_in_step();
    }
}

// One device, no other: its batch is cut off after its uploads, before its
// manifest, and its user then changes the file again. The bytes that batch
// left are the device's own: every later sync goes through, and the store
// lists the files as the device holds them, nothing more.
TEST_P(SyncStressTest, ADevicesOwnBatchCutOffBeforeItsManifestNeverHoldsUpItsLaterSyncs) {
    if (GetParam().name == "fake_github") GTEST_SKIP() << "a commit lands whole: it cannot be cut off before its manifest";
    const std::string renamed = ".claude/agents/r\xc3\xa9sum\xc3\xa9.md";
    const auto cut_off = [&](SyncDevice& a) {
        store_->hooks().cut_next_batch_before_manifest(AppError::provider("connection lost"));
        EXPECT_FALSE(a.sync().has_value());
    };
    struct Change {
        const char* name;
        std::function<void(SyncDevice& a, const std::string& path)> make;
    };
    const std::vector<Change> changes = {
        {"edited again", [](SyncDevice& a, const std::string& path) { a.write(path, "cut off\nedited again\n"); }},
        {"deleted", [](SyncDevice& a, const std::string& path) { a.remove(path); }},
        {"renamed",
         [&](SyncDevice& a, const std::string& path) {
             fs::create_directories((a.folder() / renamed).parent_path());
             fs::rename(a.folder() / path, a.folder() / renamed);
         }},
        {"edited again, cut off again, then that edit undone",
         [&](SyncDevice& a, const std::string& path) {
             a.write(path, "cut off\nedited again\n");
             cut_off(a);
             a.write(path, "cut off\n");
         }},
    };
    for (const std::string path : {".cursor/rules/new.mdc", "AGENTS.md"}) {
        for (const Change& change : changes) {
            SCOPED_TRACE(fmt::format("{}, cut off, then {}", path == "AGENTS.md" ? "a listed file edited" : "a new file",
                                     change.name));
            devices_.clear();  // it reaches the store being replaced
            SetUp();
            SyncDevice& a = add_device();
            a.write("AGENTS.md", "agents\n");
            expect_synced(a);

            a.write(path, "cut off\n");
            cut_off(a);
            change.make(a, path);
            for (int sync = 0; sync < 3; ++sync) expect_synced(a);
            EXPECT_EQ(testing::disagreement_with_store(a), std::nullopt);
            auto stored = store_->shared().stored_files(a.key());
            stored.erase(std::string(CloudManifest::kFileName));
            EXPECT_EQ(stored, a.files());
        }
    }
}

// ---- the randomized run

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    return std::strtoull(text, nullptr, 10);
}

// Randomized runs from QUILLSET_STRESS_SEED, each of QUILLSET_STRESS_ROUNDS
// rounds (`rounds` unless set). With QUILLSET_STRESS_MINUTES, run after run,
// the seed counting up, until that much time has passed: the long run, kept
// out of the test command's time. Prints the figures; a run that finds a
// problem fails the test with its seed and the steps that led to it.
testing::StressFigures run_randomized(const StoreCase& store_case, testing::StressOptions options,
                                      std::uint64_t rounds) {
    const std::uint64_t first_seed = env_number("QUILLSET_STRESS_SEED", 20261216);
    rounds = env_number("QUILLSET_STRESS_ROUNDS", rounds);
    const auto budget = std::chrono::minutes(env_number("QUILLSET_STRESS_MINUTES", 0));
    const auto started = std::chrono::steady_clock::now();
    testing::StressFigures total;
    std::uint64_t runs = 0;
    for (std::uint64_t seed = first_seed;; ++seed) {
        StressStore store = store_case.make();
        testing::StressRun run(store, seed, options);
        testing::StressFigures figures;
        const std::string problems = run.run(rounds, figures);
        ++runs;
        total.rounds += figures.rounds;
        total.broken_rounds += figures.broken_rounds;
        total.held_rounds += figures.held_rounds;
        total.holds_reached += figures.holds_reached;
        total.faults_planned += figures.faults_planned;
        total.faults_fired += figures.faults_fired;
        total.overlapping += figures.overlapping;
        total.outside_edits += figures.outside_edits;
        total.lines_written += figures.lines_written;
        total.lines_lost += figures.lines_lost;
        if (!problems.empty()) {
            std::string steps;
            for (const std::string& step : run.steps()) steps += "  " + step + "\n";
            ADD_FAILURE() << "QUILLSET_STRESS_SEED=" << seed << " QUILLSET_STRESS_ROUNDS=" << rounds << "\n"
                          << problems << "steps:\n"
                          << steps;
        }
        if (!problems.empty() || std::chrono::steady_clock::now() - started >= budget) break;
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    std::cout << fmt::format("[stress] store={} seeds={}..{} runs={} rounds={} broken rounds={} held rounds={} "
                             "holds reached={} faults planned={} fired={} overlapping={} outside edits={} "
                             "lines written={} lost={} seconds={}\n",
                             store_case.name, first_seed, first_seed + runs - 1, runs, total.rounds,
                             total.broken_rounds, total.held_rounds, total.holds_reached, total.faults_planned,
                             total.faults_fired, total.overlapping, total.outside_edits, total.lines_written,
                             total.lines_lost, seconds.count());
    return total;
}

TEST_P(SyncStressTest, ThreeDevicesSyncingInRandomOrderWithFaultsLoseNoLineAndConverge) {
    const auto figures = run_randomized(GetParam(), {}, 40);
    // Another program's edits of listed files in the store are among the faults.
    EXPECT_GT(figures.outside_edits, 0u);
}

// Batches cut off after their uploads, before their manifests, leave bytes no
// manifest lists while the store's clock moves on. However they fall, once
// the faults stop every device syncs again (at once, or after the time a
// batch could still be under way), and no line is lost. Each run's first
// fault holds a device off until the hold has passed, so the hold is reached.
TEST(SyncStressDropbox, ThreeDevicesWhoseBatchesAreCutOffNeverStayUnableToSyncAndLoseNoLine) {
    const auto figures = run_randomized(StoreCase{"fake_dropbox", testing::fake_dropbox_stress_store},
                                        {.cut_off_batches = true, .check_each_round = true}, 30);
    if (figures.faults_planned > 0) {
        EXPECT_GT(figures.holds_reached, 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, SyncStressTest,
                         ::testing::Values(StoreCase{"in_memory", testing::in_memory_stress_store},
                                           StoreCase{"icloud_folder", testing::icloud_folder_stress_store},
                                           StoreCase{"fake_github", testing::fake_github_stress_store},
                                           StoreCase{"fake_google_drive", testing::fake_google_drive_stress_store},
                                           StoreCase{"fake_dropbox", testing::fake_dropbox_stress_store}),
                         testing::stress_store_case_name);

TEST(SyncStressRemoteIdentity, AnEmptyPortIsNoPort) {
    for (const char* url : {"github.com:/acme/widgets.git", "github.com:acme/widgets.git",
                            "ssh://git@github.com:/acme/widgets.git", "https://github.com/acme/widgets"}) {
        EXPECT_EQ(normalize_git_remote_url(url), "github.com/acme/widgets") << url;
    }
    EXPECT_EQ(normalize_git_remote_url("ssh://git@github.com:2222/acme/widgets.git"), "github.com:2222/acme/widgets");
}

TEST(SyncStressDatabaseFile, AFileShorterThanTheHeaderIsRefusedNamingTheBackupsNeverStartedAfresh) {
    testing::TempDir dir;
    const fs::path path = dir / "quillset.db";
    for (const std::string& bytes : {std::string(), std::string("S"), std::string(99, 'S')}) {
        testing::write_test_file(path, bytes);
        auto opened = Database::open(path, SystemClock::instance());
        ASSERT_FALSE(opened.has_value()) << bytes.size();
        EXPECT_EQ(opened.error().code, ErrorCode::DatabaseError);
        EXPECT_EQ(opened.error().message,
                  fmt::format("Database file '{}' is damaged: {} byte(s), shorter than a SQLite header; it was not "
                              "opened. No pre-migration backup was found beside it.",
                              path.string(), bytes.size()));
        EXPECT_EQ(fs::file_size(path), bytes.size());  // left as it was
    }
    testing::write_test_file(dir / "quillset.db.pre-migration-v3.bak", "backup");
    testing::write_test_file(dir / "quillset.db.pre-migration-v5.bak", "backup");
    auto opened = Database::open(path, SystemClock::instance());
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message.ends_with(fmt::format(
        "Pre-migration backups beside it: '{0}.pre-migration-v3.bak', '{0}.pre-migration-v5.bak'.", path.string())))
        << opened.error().message;

    // A data folder that cannot hold the database: the path and the system's cause are named.
    testing::write_test_file(dir / "data", "a file where the folder should be");
    auto unopenable = Database::open(dir / "data" / "quillset.db", SystemClock::instance());
    ASSERT_FALSE(unopenable.has_value());
    EXPECT_EQ(unopenable.error().details,
              fmt::format("unable to open database file '{}': Not a directory", (dir / "data" / "quillset.db").string()));
}

}  // namespace
}  // namespace quillset
