// test-label: sync-stress
// Another program edits a listed file where the store shows it (a file
// manager, the store's web page or app), the manifest left as it was. On
// every store the edit reaches every device, or a conflict each choice of
// which settles, no line is lost, and the store ends holding what its
// manifest lists. Where a batch of some device may still be writing, a
// device waits and says so, and nothing writes over the edit meanwhile.
#include "core/service/sync/outside_edits.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/common/hashing.hpp"
#include "core/provider/icloud_drive/icloud_paths.hpp"
#include "core/provider/oauth/credential_loaders.hpp"
#include "core/service/conflict_review.hpp"
#include "core/service/provider_factory.hpp"
#include "testing/cloud_shared_stores.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_stress_store.hpp"
#include "testing/two_device_fixture.hpp"

// A namespace of its own: the area's test files are compiled together.
namespace quillset::outside_edit_tests {

using testing::StressStore;
using testing::succeeded;
using testing::SyncDevice;

constexpr std::string_view kPath = "AGENTS.md";
const std::string kBase = "base\n";
const std::string kEdited = "base\nedited in the store\n";

using StoreCase = testing::StressStoreCase;

class OutsideEditTest : public ::testing::TestWithParam<StoreCase> {
protected:
    void SetUp() override { start(); }

    // A fresh store, and `count` devices up to date with AGENTS.md at kBase.
    void start(int count = 2) {
        devices_.clear();
        store_ = std::make_unique<StressStore>(GetParam().make());
        for (int i = 0; i < count; ++i) devices_.push_back(store_->new_device());
        device(0).write(kPath, kBase);
        for (auto& each : devices_) expect_synced(*each);
    }

    SyncDevice& device(int index) { return *devices_.at(static_cast<std::size_t>(index)); }
    std::chrono::seconds hold() const { return store_->outside_edit_hold; }
    bool is_github() const { return GetParam().name == "fake_github"; }

    void edit_in_store(const std::string& bytes) {
        store_->shared().write_in_store(device(0).key(), std::string(kPath), bytes);
    }
    std::string stored() { return store_->shared().stored_files(device(0).key())[std::string(kPath)]; }
    // The store's clock passes the time a batch could still be under way.
    void pass_hold() { store_->pass_time(hold() + std::chrono::seconds(1)); }

    static void expect_synced(SyncDevice& each) {
        auto result = each.sync();
        ASSERT_TRUE(succeeded(result));
        EXPECT_EQ(result->status, SyncActivityStatus::Success) << result->message;
    }

    // Every device holds `text`, agrees with the store, and the store's own
    // manifest lists it (GitHub's read brings it in from the branch).
    void expect_settled_at(const std::string& text) {
        for (auto& each : devices_) expect_synced(*each);
        for (auto& each : devices_) {
            EXPECT_EQ(each->read(kPath), text);
            EXPECT_EQ(testing::disagreement_with_store(*each), std::nullopt);
        }
        EXPECT_EQ(stored(), text);
        if (is_github()) return;
        auto manifest = CloudManifest::from_json(store_->shared().stored_files(device(0).key())["manifest.json"]);
        ASSERT_TRUE(succeeded(manifest));
        const ManifestResource* listed = manifest->find_resource(kPath);
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->hash, hash_bytes_sha256(text));
    }

    std::unique_ptr<StressStore> store_;
    std::vector<std::unique_ptr<SyncDevice>> devices_;
};

constexpr std::string_view kWaits = "'AGENTS.md' in the cloud holds bytes another device may still be writing";

TEST_P(OutsideEditTest, ADeviceWithoutAnEditTakesTheStoresBytes) {
    SyncDevice& b = device(1);
    edit_in_store(kEdited);
    if (hold().count() > 0) {
        auto waiting = b.sync();
        ASSERT_TRUE(succeeded(waiting));
        EXPECT_EQ(waiting->status, SyncActivityStatus::Success);
        EXPECT_TRUE(waiting->message.starts_with("Project is up to date (no changes to sync); " + std::string(kWaits)))
            << waiting->message;
        EXPECT_EQ(b.read(kPath), kBase);
        pass_hold();
    }
    auto taken = b.sync();
    ASSERT_TRUE(succeeded(taken));
    EXPECT_EQ(taken->committed_files, std::vector<std::string>{std::string(kPath)}) << taken->message;
    EXPECT_EQ(b.read(kPath), kEdited);
    if (!is_github()) {
        auto manifest = CloudManifest::from_json(store_->shared().stored_files(b.key())["manifest.json"]);
        ASSERT_TRUE(succeeded(manifest));
        EXPECT_EQ(manifest->find_resource(kPath)->origin(), "direct_remote_edit");
    }
    expect_settled_at(kEdited);
}

TEST_P(OutsideEditTest, ADeviceWithItsOwnEditMeetsAConflictItReviewsAndSettlesByEachChoice) {
    const std::string mine = "base\nB's edit\n";
    struct Choice {
        ConflictResolutionChoice choice;
        std::string settled;
    };
    const std::vector<Choice> choices = {
        {ConflictResolutionChoice::merge("base\nB's edit\nedited in the store\n"),
         "base\nB's edit\nedited in the store\n"},
        {ConflictResolutionChoice::keep_local(), mine},
        {ConflictResolutionChoice::keep_remote(), kEdited},
    };
    for (const Choice& each : choices) {
        SCOPED_TRACE(std::string(each.choice.type_text()));
        start();
        SyncDevice& b = device(1);
        b.write(kPath, mine);
        edit_in_store(kEdited);
        if (hold().count() > 0) {
            // Its upload would go over bytes a batch may still be writing: it gives way, and says so.
            auto held = b.sync();
            ASSERT_EQ(testing::error_code_of(held), ErrorCode::StaleRemoteError);
            EXPECT_NE(held.has_value() ? std::string::npos : held.error().message.find("may still be writing"),
                      std::string::npos);
            EXPECT_EQ(stored(), kEdited);
            EXPECT_EQ(b.read(kPath), mine);
            pass_hold();
        }
        auto halted = b.sync();
        ASSERT_TRUE(succeeded(halted));
        ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
        EXPECT_EQ(stored(), kEdited);
        auto diff = get_conflict_diff(b.container(), b.project_id(), kPath);
        ASSERT_TRUE(succeeded(diff));
        EXPECT_EQ(diff->local_content, mine);
        EXPECT_EQ(diff->remote_content, kEdited);
        EXPECT_EQ(diff->remote_origin, "direct_remote_edit");
        ASSERT_TRUE(succeeded(resolve_project_conflict(b.container(), b.project_id(), kPath, each.choice)));
        expect_settled_at(each.settled);
    }
}

// The manifest lists A's newer edit when the other program writes: B, without
// an edit, and C, with its own, still reach the store's bytes.
TEST_P(OutsideEditTest, AfterTheManifestMovedOnTheEditReachesADeviceWithoutOneAndOneWithItsOwnReviewsIt) {
    start(3);
    SyncDevice& a = device(0);
    SyncDevice& b = device(1);
    SyncDevice& c = device(2);
    a.write(kPath, "base\nA\n");
    expect_synced(a);
    const std::string edited = "base\nA\nedited in the store\n";
    edit_in_store(edited);
    c.write(kPath, "base\nC\n");
    if (hold().count() > 0) {
        auto waiting = b.sync();
        ASSERT_TRUE(succeeded(waiting));
        EXPECT_EQ(waiting->operations_count, 0u);
        EXPECT_TRUE(waiting->message.starts_with("Nothing synced yet: " + std::string(kWaits))) << waiting->message;
        EXPECT_EQ(b.read(kPath), kBase);
        auto halted = c.sync();
        ASSERT_TRUE(succeeded(halted));
        ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
        auto unreviewable = get_conflict_diff(c.container(), c.project_id(), kPath);
        EXPECT_EQ(testing::error_code_of(unreviewable), ErrorCode::ConflictError);
        pass_hold();
    }
    auto taken = b.sync();
    ASSERT_TRUE(succeeded(taken));
    EXPECT_TRUE(taken->message.starts_with("Successfully synced 1 file(s)")) << taken->message;
    EXPECT_EQ(b.read(kPath), edited);

    auto halted = c.sync();
    ASSERT_TRUE(succeeded(halted));
    ASSERT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
    auto diff = get_conflict_diff(c.container(), c.project_id(), kPath);
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->remote_content, edited);
    const std::string merged = "base\nC\nA\nedited in the store\n";
    ASSERT_TRUE(succeeded(resolve_project_conflict(c.container(), c.project_id(), kPath,
                                                   ConflictResolutionChoice::merge(merged))));
    expect_settled_at(merged);
}

// The other program writes while B's batch is on its way: the batch never
// goes over the edit unseen; B meets it as a conflict once no batch can be
// under way, and keeps both.
TEST_P(OutsideEditTest, AnEditMadeWhileABatchIsOnItsWayIsNeverWrittenOver) {
    SyncDevice& b = device(1);
    b.write(kPath, "base\nB's edit\n");
    store_->hooks().before_next(testing::ProviderOperation::ApplyChanges, [&] { edit_in_store(kEdited); });
    auto first = b.sync();
    EXPECT_EQ(stored(), kEdited);
    if (hold().count() > 0) {
        EXPECT_EQ(testing::error_code_of(first), ErrorCode::StaleRemoteError);
        pass_hold();
        first = b.sync();
    }
    ASSERT_TRUE(succeeded(first));
    ASSERT_EQ(first->status, SyncActivityStatus::Conflict) << first->message;
    const std::string merged = "base\nB's edit\nedited in the store\n";
    ASSERT_TRUE(succeeded(resolve_project_conflict(b.container(), b.project_id(), kPath,
                                                   ConflictResolutionChoice::merge(merged))));
    expect_settled_at(merged);
}

INSTANTIATE_TEST_SUITE_P(Stores, OutsideEditTest,
                         ::testing::Values(StoreCase{"fake_github", testing::fake_github_stress_store},
                                           StoreCase{"icloud_folder", testing::icloud_folder_stress_store},
                                           StoreCase{"fake_google_drive", testing::fake_google_drive_stress_store},
                                           StoreCase{"fake_dropbox", testing::fake_dropbox_stress_store}),
                         testing::stress_store_case_name);

// The folder is kept in step between machines by its own sync, which may
// deliver A's manifest before the file it lists: the file still holds the
// version before, older than that manifest. That is no edit made in the
// store, and B's own edit must meet A's as a conflict, never go over it.
TEST(OutsideEditFolder, AFileOlderThanTheManifestListingOtherBytesIsNoEditMadeThere) {
    StressStore store = testing::icloud_folder_stress_store();
    auto a = store.new_device();
    auto b = store.new_device();
    a->write(std::string(kPath), kBase);
    ASSERT_TRUE(succeeded(a->sync()));
    ASSERT_TRUE(succeeded(b->sync()));
    const std::string mine = "base\nB's edit\n";
    b->write(std::string(kPath), mine);
    a->write(std::string(kPath), "base\nA's edit\n");
    ASSERT_TRUE(succeeded(a->sync()));

    const std::filesystem::path folder = std::filesystem::path(*store.shared().destination_path()) /
                                         std::string(kICloudProjectsFolder) / a->key();
    const auto listed_at = std::filesystem::last_write_time(folder / "manifest.json");
    store.shared().write_in_store(a->key(), std::string(kPath), kBase);
    std::filesystem::last_write_time(folder / std::string(kPath), listed_at - std::chrono::hours(1));

    auto halted = b->sync();
    ASSERT_TRUE(succeeded(halted));
    EXPECT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
    EXPECT_NE(store.shared().stored_files(a->key())[std::string(kPath)], mine);
}

// ---- a look where nothing moved

// A device of the program, its providers built over one set of services as
// the running program's are (the manifest memory shared between them).
testing::SyncDeviceOptions device_over(ProviderType type, std::shared_ptr<ProviderServices> services,
                                       std::function<void(const StorageConnection&)> before_each) {
    testing::SyncDeviceOptions options;
    options.provider_type = type;
    options.provider_factory = [services, before_each](const StorageConnection& connection) {
        before_each(connection);
        return create_provider_with(connection, *services);
    };
    return options;
}

void write_project(SyncDevice& device) {
    device.write("AGENTS.md", "agents\n");
    for (int i = 0; i < 12; ++i) {
        device.write(".cursor/rules/group-" + std::to_string(i % 3) + "/rule-" + std::to_string(i) + ".mdc", "rule\n");
    }
    for (int sync = 0; sync < 2; ++sync) ASSERT_TRUE(succeeded(device.sync()));
}

// A sync with nothing changed asks Dropbox what moved in one listing request
// and downloads nothing, the manifest known by its rev.
TEST(OutsideEditLook, NothingChangedInDropboxCostsOneListingAndNoDownload) {
    testing::DropboxTestContext context;
    auto services = std::make_shared<ProviderServices>(ProviderServices{GitHubClient(), context.shared_store()});
    services->dropbox_client = context.client();
    SyncDevice device(device_over(ProviderType::Dropbox, services, [&](const StorageConnection& connection) {
        const std::string account = credential_account_name(ProviderType::Dropbox, connection.id);
        if (auto secret = context.store().retrieve(kApplicationIdentifier, account); secret && !*secret) {
            (void)context.store().store(kApplicationIdentifier, account, testing::DropboxTestContext::kToken);
        }
    }));
    write_project(device);
    context.dropbox().clear_requests();
    auto synced = device.sync();
    ASSERT_TRUE(succeeded(synced));
    EXPECT_EQ(synced->message, "Project is up to date (no changes to sync)");
    EXPECT_EQ(context.dropbox().endpoints(),
              (std::vector<std::string>{"users/get_current_account", "files/list_folder/continue"}));
}

// The same on Drive: one page of the changes feed, no download, the manifest
// known by its head revision.
TEST(OutsideEditLook, NothingChangedOnDriveCostsOneChangesPageAndNoDownload) {
    testing::GoogleDriveTestContext context;
    auto services = std::make_shared<ProviderServices>(ProviderServices{GitHubClient(), context.shared_store()});
    services->google_drive_client = context.client();
    services->clock = &context.clock();
    SyncDevice device(device_over(ProviderType::GoogleDrive, services, [&](const StorageConnection& connection) {
        if (!context.stored_secret(connection.id)) context.store_secret(testing::GoogleDriveTestContext::kToken, connection.id);
    }));
    write_project(device);
    context.drive().clear_requests();
    auto synced = device.sync();
    ASSERT_TRUE(succeeded(synced));
    EXPECT_EQ(synced->message, "Project is up to date (no changes to sync)");
    std::size_t changes = 0;
    for (const testing::RecordedRequest& request : context.drive().requests()) {
        EXPECT_EQ(request.method, "GET") << request.path;
        EXPECT_EQ(request.query.find("alt=media"), std::string::npos) << request.path;
        if (request.path == "/drive/v3/changes") ++changes;
    }
    EXPECT_EQ(changes, 1u);
}

// Of the listed files the store holds no bytes for, a device puts back only
// those it holds as listed, with no edit of its own, that no batch may still
// be writing and that the plan does not already move.
TEST(OutsideEditPutBack, OnlyTheListedVersionNoBatchMayStillWriteGoesBack) {
    VersionedManifest read{CloudManifest::create("key", std::nullopt, "3f2c1a9e-8d7b-4c6a-9e5f-1b2d3c4e5f60").value(), "v1"};
    sync_steps::ProjectPlan planned;
    for (const std::string path : {"absent.md", "downloading.md", "edited.md", "gone.md", "held.md"}) {
        const std::string listed = hash_bytes_sha256(path);
        ASSERT_TRUE(succeeded(read.manifest->upsert_resource(
            ManifestResource::create(path, ContextResourceType::file(), listed, path.size(), Timestamp()).value())));
        read.missing.push_back(path);
        if (path == "absent.md") continue;
        planned.local.push_back({path, path == "edited.md" ? hash_bytes_sha256("mine") : listed, path.size()});
    }
    read.held.push_back({"held.md", std::chrono::seconds(30)});
    PlannedDownload download;
    download.relative_path = "downloading.md";
    planned.plan.downloads.push_back(std::move(download));

    EXPECT_EQ(outside_edits::to_put_back(read, planned), std::vector<std::string>{"gone.md"});
}

}  // namespace quillset::outside_edit_tests
