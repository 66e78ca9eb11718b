// test-label: sync-stress
// Races that only one kind of store can lose: two devices creating Drive's
// folders at once, a reader meeting a Drive file half made, a folder store
// whose file another device removes while this one reads it, a Dropbox batch
// racing another device's.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"
#include "core/service/conflict_review.hpp"
#include "testing/cloud_shared_stores.hpp"
#include "testing/eventually.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_stress_store.hpp"
#include "testing/temp_dir.hpp"
#include "testing/two_device_fixture.hpp"

namespace quillset {
namespace {

using testing::FakeDriveSharedStore;
using testing::FakeDropbox;
using testing::FakeDropboxSharedStore;
using testing::FakeGoogleDrive;
using testing::StressStore;
using testing::succeeded;
using testing::SyncDevice;

void expect_synced(SyncDevice& device) {
    auto result = device.sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->status, SyncActivityStatus::Success) << result->message;
}

FakeGoogleDrive& drive_of(StressStore& store) {
    return dynamic_cast<FakeDriveSharedStore&>(store.shared()).context().drive();
}

FakeDropbox& dropbox_of(StressStore& store) {
    return dynamic_cast<FakeDropboxSharedStore&>(store.shared()).context().dropbox();
}

// Runs `action` before the fake Drive handles the `nth` request of the method and path.
void before_nth(FakeGoogleDrive& drive, const std::string& method, const std::string& path, int nth,
                std::function<void()> action) {
    if (nth <= 1) {
        drive.before_next(method, path, std::move(action));
        return;
    }
    drive.before_next(method, path, [&drive, method, path, nth, action = std::move(action)] {
        before_nth(drive, method, path, nth - 1, action);
    });
}

// The folder of "Quillset", then the three of the key "github.com/acme/widgets".
TEST(SyncStressDrive, DevicesCreatingTheSameFolderAtOnceSettleOnOneAndKeepEverything) {
    for (const int nth : {1, 2, 4}) {
        SCOPED_TRACE(fmt::format("the other device syncs inside folder creation {}", nth));
        StressStore store = testing::fake_google_drive_stress_store();
        FakeGoogleDrive& drive = drive_of(store);
        auto a = store.new_device();
        auto b = store.new_device();
        a->write("AGENTS.md", "from A\n");
        a->write(".cursor/rules/a.mdc", "rule of A\n");
        b->write(".cursor/rules/b.mdc", "rule of B\n");
        before_nth(drive, "POST", "/drive/v3/files", nth, [&] { expect_synced(*b); });
        expect_synced(*a);
        expect_synced(*b);
        expect_synced(*a);
        EXPECT_EQ(a->files(), b->files());
        EXPECT_EQ(b->read("AGENTS.md"), "from A\n");
        EXPECT_EQ(a->read(".cursor/rules/b.mdc"), "rule of B\n");
        EXPECT_EQ(store.layout_problems(), "");
        EXPECT_EQ(drive.named("Quillset").size(), 1u);
        EXPECT_EQ(drive.named("manifest.json").size(), 1u);
    }
}

// A batch that fails before its manifest is written takes back the files it
// created: nothing lingers in the store that no manifest lists.
TEST(SyncStressDrive, AFailedBatchLeavesNoFileItCreatedBehind) {
    StressStore store = testing::fake_google_drive_stress_store();
    FakeGoogleDrive& drive = drive_of(store);
    auto device = store.new_device();
    device->write("AGENTS.md", "agents\n");
    expect_synced(*device);
    device->write(".cursor/rules/new.mdc", "new\n");
    drive.script("PATCH", "/upload/drive/v3/files/*",
                 std::vector<testing::ScriptedResponse>(4, FakeGoogleDrive::error(500, "backendError")));
    EXPECT_FALSE(device->sync().has_value());
    EXPECT_EQ(store.shared().stored_files(device->key()).count(".cursor/rules/new.mdc"), 0u);
    EXPECT_TRUE(drive.named("new.mdc").empty());
}

// A reader before every request of a first sync finds no manifest or a whole one.
TEST(SyncStressDrive, AManifestIsNeverVisibleEmpty) {
    StressStore store = testing::fake_google_drive_stress_store();
    FakeGoogleDrive& drive = drive_of(store);
    auto writer = store.new_device();
    auto reader = store.new_device();
    writer->write("AGENTS.md", "agents\n");
    auto reading = reader->connected_provider();

    std::atomic<bool> reading_now = false;
    std::vector<std::string> failures;
    std::function<void(const std::string&)> watch;
    watch = [&](const std::string& method) {
        drive.before_next(method, "/*", [&, method] {
            watch(method);
            if (reading_now.exchange(true)) return;  // the reader's own requests
            auto manifest = reading->read_manifest(reader->key());
            if (!manifest) failures.push_back(manifest.error().to_string());
            reading_now = false;
        });
    };
    for (const char* method : {"GET", "POST", "PATCH", "DELETE"}) watch(method);
    expect_synced(*writer);
    EXPECT_EQ(failures, std::vector<std::string>{});
}

// Another device removes the file between this one finding it and reading or
// writing it: a missing file, never an I/O error.
TEST(SyncStressICloudFolder, AFileAnotherDeviceRemovesMeanwhileIsMissingNeverAnError) {
    testing::TempDir root;
    auto provider = [&] {
        auto made = std::make_unique<ICloudDriveProvider>(ICloudDriveProvider::with_root("device", root.path().native()));
        EXPECT_TRUE(succeeded(made->connect()));
        return made;
    };
    auto remover = provider();
    auto reader = provider();
    const std::vector<std::string> paths = {"AGENTS.md", ".cursor/rules/a.mdc"};
    std::atomic<bool> done = false;
    std::thread removing([&] {
        while (!done) {
            for (const std::string& path : paths) {
                (void)remover->apply_changes("widgets", {ResourceChange::upsert(path, "text\n")});
                (void)remover->apply_changes("widgets", {ResourceChange::deletion(path)});
            }
        }
    });
    std::vector<std::string> errors;
    for (int round = 0; round < 3000 && errors.size() < 5; ++round) {
        for (const std::string& path : paths) {
            auto read = reader->read_resource("widgets", path);
            if (!read && read.error().code != ErrorCode::NotFound) errors.push_back(read.error().to_string());
            auto written = reader->apply_changes("widgets", {ResourceChange::deletion(path)});
            if (!written) errors.push_back(written.error().to_string());
        }
    }
    done = true;
    removing.join();
    EXPECT_EQ(errors, std::vector<std::string>{});
}

// Another device's batch is under way while this one's runs: its bytes of a
// file land just before this batch uploads that file, its manifest just before
// this batch's manifest. This batch must not leave its own bytes under the
// other device's manifest, where a merge would take them for that device's.
TEST(SyncStressDropbox, ABatchRacingAnotherDevicesNeverWritesOverItsBytes) {
    StressStore store = testing::fake_dropbox_stress_store();
    FakeDropbox& dropbox = dropbox_of(store);
    auto device = store.new_device();
    device->write("CLAUDE.md", "base\n");
    expect_synced(*device);
    const std::string folder = "/projects/" + device->key() + "/";
    const std::string theirs = "base\nline of the other device\n";
    auto manifest = CloudManifest::from_json(dropbox.files().at(folder + "manifest.json").content);
    ASSERT_TRUE(succeeded(manifest));
    for (ManifestResource& resource : manifest->tracked_resources) {
        resource.hash = hash_bytes_sha256(theirs);
        resource.size_bytes = theirs.size();
    }
    const std::string their_manifest = manifest->to_json().value();
    dropbox.write_before_next_upload(folder + "CLAUDE.md", theirs);
    dropbox.write_before_next_upload(folder + "manifest.json", their_manifest);

    device->write("CLAUDE.md", "base\nline of this device\n");
    (void)device->sync();  // stale: the other device got there first
    dropbox.put_file(folder + "manifest.json", their_manifest);  // its batch ends, if it had not yet
    auto result = device->sync();
    ASSERT_TRUE(succeeded(result));
    EXPECT_EQ(result->status, SyncActivityStatus::Conflict) << result->message;
    EXPECT_EQ(dropbox.files().at(folder + "CLAUDE.md").content, theirs);
    auto diff = get_conflict_diff(device->container(), device->project_id(), "CLAUDE.md");
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_content, theirs);
}

// Another device deletes the file between this batch checking it and
// uploading it: the upload puts it back at its path, where no manifest lists
// it, until the run takes them back. They are not the remote side of the
// conflict that follows: the cloud deleted the file, and keeping the remote
// side deletes it here too.
TEST(SyncStressDropbox, BytesLeftWhereTheCloudDeletedAFileAreNotItsRemoteCopy) {
    StressStore store = testing::fake_dropbox_stress_store();
    FakeDropbox& dropbox = dropbox_of(store);
    auto here = store.new_device();
    auto there = store.new_device();
    here->write("CLAUDE.md", "base\n");
    here->write("AGENTS.md", "agents\n");
    expect_synced(*here);
    expect_synced(*there);
    const std::string folder = "/projects/" + here->key() + "/";

    there->remove("CLAUDE.md");
    here->write("CLAUDE.md", "base\nline of this device\n");
    dropbox.before_next("files/upload", [&] { expect_synced(*there); });
    auto halted = here->sync();
    ASSERT_TRUE(succeeded(halted));
    ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
    // What the upload left there, no manifest listing it, was taken back before the halt.
    EXPECT_FALSE(dropbox.file(folder + "CLAUDE.md").has_value());

    auto diff = get_conflict_diff(here->container(), here->project_id(), "CLAUDE.md");
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_hash, std::nullopt);
    EXPECT_EQ(diff->remote_content, "");
    auto resolved = resolve_project_conflict(here->container(), here->project_id(), "CLAUDE.md",
                                             ConflictResolutionChoice::keep_remote());
    ASSERT_TRUE(succeeded(resolved));
    EXPECT_EQ(here->read("CLAUDE.md"), std::nullopt);
    expect_synced(*here);
    expect_synced(*there);
    EXPECT_EQ(here->files(), there->files());
    EXPECT_EQ(here->files(), (std::map<std::string, std::string>{{"AGENTS.md", "agents\n"}}));
}

// Three passes of every device syncing in turn, each conflict merged by
// adding the remote side's `lines` the local side lacks.
void sync_merging_lines(const std::vector<std::unique_ptr<SyncDevice>>& devices, const std::vector<std::string>& lines) {
    for (int pass = 0; pass < 3; ++pass) {
        for (const auto& device : devices) {
            auto result = device->sync();
            ASSERT_TRUE(succeeded(result)) << "pass " << pass;
            for (const SyncConflict& conflict : result->conflicts) {
                auto diff = get_conflict_diff(device->container(), device->project_id(), conflict.relative_path);
                ASSERT_TRUE(succeeded(diff));
                std::string merged = diff->local_content;
                for (const std::string& line : lines) {
                    if (diff->remote_content.find(line) != std::string::npos && merged.find(line) == std::string::npos) {
                        merged += line;
                    }
                }
                ASSERT_TRUE(succeeded(resolve_project_conflict(device->container(), device->project_id(),
                                                               conflict.relative_path,
                                                               ConflictResolutionChoice::merge(merged))));
            }
        }
    }
}

// A file no manifest lists yet: bytes a batch left there that no device
// could have read as listed are taken as abandoned once the hold has passed.
const std::string kNewRule = ".cursor/rules/new.mdc";

// Two devices on the store, both up to date with AGENTS.md "agents\n".
std::vector<std::unique_ptr<SyncDevice>> two_devices_with_agents(StressStore& store) {
    std::vector<std::unique_ptr<SyncDevice>> devices;
    for (int i = 0; i < 2; ++i) devices.push_back(store.new_device());
    devices[0]->write("AGENTS.md", "agents\n");
    for (auto& device : devices) expect_synced(*device);
    return devices;
}

// The devices, in the order given, merge each other's lines into the file
// until they converge: every one of `lines` stays, and every device agrees
// with the store.
void expect_merged_keeping(const std::vector<std::unique_ptr<SyncDevice>>& devices,
                           const std::vector<std::string>& lines, std::string_view path = "AGENTS.md") {
    sync_merging_lines(devices, lines);
    for (auto& device : devices) expect_synced(*device);
    const std::string merged = devices.front()->read(path).value_or("");
    EXPECT_TRUE(merged.starts_with("agents\n")) << merged;
    for (const std::string& line : lines) EXPECT_NE(merged.find(line), std::string::npos) << merged;
    for (auto& device : devices) {
        EXPECT_EQ(device->files(), devices.front()->files());
        EXPECT_EQ(testing::disagreement_with_store(*device), std::nullopt);
    }
}

// Two devices' batches are cut off before their manifests, each leaving an
// edit at a path that every device's next batch writes too. Those bytes may
// be a batch still under way, so they hold the others off for a while, and a
// refused sync says where and that it will be tried again; but only for a
// while by the store's clock: then all three go through and converge,
// keeping every line.
TEST(SyncStressDropbox, BytesOfTwoCutOffBatchesAtPathsEveryDeviceWritesHoldNoDeviceForever) {
    StressStore store = testing::fake_dropbox_stress_store();
    std::vector<std::unique_ptr<SyncDevice>> devices;
    for (int i = 0; i < 3; ++i) devices.push_back(store.new_device());
    SyncDevice& a = *devices[0];
    SyncDevice& b = *devices[1];
    SyncDevice& c = *devices[2];
    a.write("AGENTS.md", "agents\n");
    a.write("CLAUDE.md", "claude\n");
    for (auto& device : devices) expect_synced(*device);

    const auto cut_off = [&](SyncDevice& device) {
        store.hooks().cut_next_batch_before_manifest(AppError::provider("connection lost"));
        EXPECT_FALSE(device.sync().has_value());
    };
    a.write("AGENTS.md", "agents\nA\n");
    cut_off(a);
    b.write("CLAUDE.md", "claude\nB\n");
    cut_off(b);
    a.write("CLAUDE.md", "claude\nA\n");
    b.write("AGENTS.md", "agents\nB\n");
    c.write("AGENTS.md", "agents\nC\n");
    c.write("CLAUDE.md", "claude\nC\n");

    auto held = c.sync();
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().code, ErrorCode::StaleRemoteError);
    EXPECT_EQ(held.error().message,
              "'AGENTS.md' in Dropbox holds bytes another device may still be writing; nothing was committed, and the "
              "next sync will try again");

    store.pass_time(DropboxProvider::kUnlistedBytesHold);
    sync_merging_lines(devices, {"A\n", "B\n", "C\n"});
    for (auto& device : devices) expect_synced(*device);
    for (auto& device : devices) {
        EXPECT_EQ(device->files(), a.files());
        EXPECT_EQ(testing::disagreement_with_store(*device), std::nullopt);
    }
    for (const auto& [path, head] : std::map<std::string, std::string>{{"AGENTS.md", "agents\n"}, {"CLAUDE.md", "claude\n"}}) {
        const std::string text = a.read(path).value_or("");
        EXPECT_TRUE(text.starts_with(head)) << text;
        for (const std::string line : {"A\n", "B\n", "C\n"}) EXPECT_NE(text.find(line), std::string::npos) << text;
    }
}

// A's laptop sleeps between its upload and its manifest. Meanwhile the
// store's clock passes the hold and B, taking A's bytes as abandoned,
// writes its own edit over them, its batch cut off before its manifest. A's
// manifest must not list A's bytes, which the store no longer holds: A's
// sync gives way, and once B's sync lists B's bytes the devices converge,
// keeping both edits.
TEST(SyncStressDropbox, ABatchSlowerThanTheHoldNeverListsBytesAnotherDeviceWroteOver) {
    StressStore store = testing::fake_dropbox_stress_store();
    FakeDropbox& dropbox = dropbox_of(store);
    auto devices = two_devices_with_agents(store);
    SyncDevice& a = *devices[0];
    SyncDevice& b = *devices[1];
    const std::string folder = "/projects/" + a.key() + "/";
    const auto listed_hash = [&]() -> std::optional<std::string> {
        auto manifest = CloudManifest::from_json(dropbox.files().at(folder + "manifest.json").content);
        if (!manifest) return std::nullopt;
        for (const ManifestResource& resource : manifest->tracked_resources) {
            if (resource.relative_path == kNewRule) return resource.hash;
        }
        return std::nullopt;
    };

    a.write(kNewRule, "agents\nA\n");
    b.write(kNewRule, "agents\nB\n");
    // After A's upload, at the lookup ahead of its manifest.
    dropbox.before_next("files/upload", [&] {
        dropbox.before_next("files/get_metadata", [&] {
            store.pass_time(DropboxProvider::kUnlistedBytesHold);
            store.hooks().cut_next_batch_before_manifest(AppError::provider("connection lost"));
            EXPECT_FALSE(b.sync().has_value());
        });
    });
    auto slow = a.sync();
    ASSERT_FALSE(slow.has_value());
    EXPECT_EQ(slow.error().code, ErrorCode::StaleRemoteError) << slow.error().message;
    EXPECT_EQ(dropbox.files().at(folder + kNewRule).content, "agents\nB\n");
    EXPECT_NE(listed_hash(), hash_bytes_sha256("agents\nA\n"));
    // B's bytes may be its batch under way: A's next sync gives way to them, B's goes through.
    auto held = a.sync();
    ASSERT_FALSE(held.has_value());
    EXPECT_EQ(held.error().message,
              "'.cursor/rules/new.mdc' in Dropbox holds bytes another device may still be writing; nothing was "
              "committed, and the next sync will try again");

    std::swap(devices[0], devices[1]);
    expect_merged_keeping(devices, {"A\n", "B\n"}, kNewRule);
    EXPECT_EQ(listed_hash(), hash_bytes_sha256(a.read(kNewRule).value_or("")));
}

// A's batch stalls while its manifest goes out (its upload waiting out
// Retry-After, a laptop asleep) until Dropbox's clock has passed the hold on
// A's bytes. Meanwhile B, taking them as abandoned, writes its own edit over
// them, and its manifest goes out only after A's has landed. The store must
// hold what A's manifest lists: A puts its bytes back, B's manifest, planned
// from the one before, fails, and B's sync meets A's edit as a conflict with
// its own copy intact. Merged, both edits stay.
TEST(SyncStressDropbox, AManifestLandingAfterTheHoldFindsItsBytesInTheStoreAndTheOverwriterMeetsAConflict) {
    StressStore store = testing::fake_dropbox_stress_store();
    FakeDropbox& dropbox = dropbox_of(store);
    auto devices = two_devices_with_agents(store);
    SyncDevice& a = *devices[0];
    SyncDevice& b = *devices[1];
    const std::string folder = "/projects/" + a.key() + "/";
    const std::string planned_from = dropbox.files().at(folder + "manifest.json").rev;
    const auto stored = [&](const std::string& path) {
        return dropbox.file(folder + path).value_or(FakeDropbox::File{}).content;
    };

    a.write(kNewRule, "agents\nA\n");
    b.write(kNewRule, "agents\nB\n");
    Result<SyncResult> overwriter = fail(AppError::provider("not run"));
    std::thread other;
    dropbox.before_next_upload_of("manifest.json", [&] {
        store.pass_time(DropboxProvider::kUnlistedBytesHold);
        dropbox.before_next_upload_of("manifest.json", [&] {
            EXPECT_TRUE(testing::eventually([&] { return dropbox.files().at(folder + "manifest.json").rev != planned_from; }));
        });
        other = std::thread([&] { overwriter = b.sync(); });
        EXPECT_TRUE(testing::eventually([&] { return stored(kNewRule) == "agents\nB\n"; }));
    });
    auto slow = a.sync();
    other.join();
    ASSERT_TRUE(succeeded(slow));
    EXPECT_EQ(slow->status, SyncActivityStatus::Success) << slow->message;
    EXPECT_EQ(stored(kNewRule), "agents\nA\n");
    EXPECT_EQ(testing::disagreement_with_store(a), std::nullopt);

    ASSERT_TRUE(succeeded(overwriter));
    EXPECT_EQ(overwriter->status, SyncActivityStatus::Conflict) << overwriter->message;
    EXPECT_EQ(b.read(kNewRule), "agents\nB\n");
    auto diff = get_conflict_diff(b.container(), b.project_id(), kNewRule);
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_content, "agents\nA\n");

    std::swap(devices[0], devices[1]);
    expect_merged_keeping(devices, {"A\n", "B\n"}, kNewRule);
}

}  // namespace
}  // namespace quillset
