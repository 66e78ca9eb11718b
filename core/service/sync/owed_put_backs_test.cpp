// test-label: sync-stress
// A Dropbox batch whose manifest landed after the hold finds another device's
// bytes where its manifest lists its own, and putting its own back fails: the
// device owes the put-back until the store holds what the manifest lists.
#include "core/service/sync/owed_put_backs.hpp"

#include <map>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"
#include "core/service/conflict_review.hpp"
#include "core/storage/repository/owed_put_back_repo.hpp"
#include "testing/cloud_shared_stores.hpp"
#include "testing/eventually.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_stress_store.hpp"

namespace quillset {
namespace {

using testing::FakeDropbox;
using testing::ScriptedResponse;
using testing::StressStore;
using testing::succeeded;
using testing::SyncDevice;

// What the two devices and the store hold, every file by its text.
struct World {
    std::map<std::string, std::string> a_files, b_files;  // on disk
    std::map<std::string, std::string> a_bases, b_bases;  // each file state's base
    std::map<std::string, std::string> stored;            // the store's bytes, the manifest aside
    std::map<std::string, std::string> listed;            // what the store's manifest lists
    std::set<std::string> a_owed, b_owed;                 // the paths whose put-back each device owes

    bool operator==(const World&) const = default;
};

void PrintTo(const World& world, std::ostream* out) {
    const auto files = [out](const char* name, const std::map<std::string, std::string>& map) {
        *out << "\n  " << name << ":";
        for (const auto& [path, text] : map) *out << " " << path << "=" << ::testing::PrintToString(text);
    };
    const auto paths = [out](const char* name, const std::set<std::string>& set) {
        *out << "\n  " << name << ":";
        for (const std::string& path : set) *out << " " << path;
    };
    files("a files", world.a_files);
    files("b files", world.b_files);
    files("a bases", world.a_bases);
    files("b bases", world.b_bases);
    files("stored", world.stored);
    files("listed", world.listed);
    paths("a owes", world.a_owed);
    paths("b owes", world.b_owed);
}

class OwedPutBackScene {
public:
    // Two devices on the fake Dropbox, both up to date with AGENTS.md "agents\n".
    OwedPutBackScene() : store_(testing::fake_dropbox_stress_store()) {
        a_ = store_.new_device();
        b_ = store_.new_device();
        a_->write("AGENTS.md", "agents\n");
        for (SyncDevice* device : {a_.get(), b_.get()}) {
            auto synced = device->sync();
            EXPECT_TRUE(succeeded(synced));
        }
    }

    SyncDevice& a() { return *a_; }
    SyncDevice& b() { return *b_; }
    FakeDropbox& dropbox() {
        return dynamic_cast<testing::FakeDropboxSharedStore&>(store_.shared()).context().dropbox();
    }
    StressStore& store() { return store_; }
    std::string folder() const { return "/projects/" + a_->key() + "/"; }

    // Every hash the world holds shown as the one of `texts` it hashes, else as itself.
    World world(const std::vector<std::string>& texts) {
        std::map<std::string, std::string> by_hash;
        for (const std::string& text : texts) by_hash.emplace(hash_bytes_sha256(text), text);
        const auto text_of = [&](const std::optional<std::string>& hash) -> std::string {
            if (!hash) return "<none>";
            const auto found = by_hash.find(*hash);
            return found == by_hash.end() ? *hash : found->second;
        };
        World seen;
        seen.a_files = a_->files();
        seen.b_files = b_->files();
        for (const FileState& state : a_->file_states()) seen.a_bases[state.relative_path] = text_of(state.base_hash);
        for (const FileState& state : b_->file_states()) seen.b_bases[state.relative_path] = text_of(state.base_hash);
        seen.stored = store_.shared().stored_files(a_->key());
        const std::string manifest = seen.stored["manifest.json"];
        seen.stored.erase("manifest.json");
        auto listed = CloudManifest::from_json(manifest);
        EXPECT_TRUE(succeeded(listed));
        if (listed) {
            for (const ManifestResource& resource : listed->tracked_resources) {
                seen.listed[resource.relative_path] = text_of(resource.hash);
            }
        }
        seen.a_owed = owed_paths(*a_);
        seen.b_owed = owed_paths(*b_);
        return seen;
    }

private:
    static std::set<std::string> owed_paths(SyncDevice& device) {
        auto lock = device.lock_db();
        auto owed = OwedPutBackRepository::list(lock.connection(), device.project_id(),
                                                device.connection().value().id);
        EXPECT_TRUE(succeeded(owed));
        std::set<std::string> paths;
        for (const OwedPutBack& put_back : owed.value_or(std::vector<OwedPutBack>{})) {
            paths.insert(put_back.relative_path);
        }
        return paths;
    }

    StressStore store_;
    std::unique_ptr<SyncDevice> a_;
    std::unique_ptr<SyncDevice> b_;
};

const std::string kBase = "agents\n";
const std::string kA = "agents\nA\n";
const std::string kB = "agents\nB\n";
// A file both devices create: no manifest lists it before A's, so the bytes A's
// batch left there are B's to take as abandoned once the hold has passed.
const std::string kPath = ".cursor/rules/new.mdc";

// The files of the world besides AGENTS.md, which every side holds as kBase.
std::map<std::string, std::string> with_agents(std::map<std::string, std::string> files) {
    files.emplace("AGENTS.md", kBase);
    return files;
}

// The failing put-back's every send, retries included, as Dropbox or a network may fail it.
struct PutBackFault {
    std::string name;
    std::vector<ScriptedResponse> answers;
};

std::vector<PutBackFault> put_back_faults() {
    return {
        {"Dropbox answers 503", std::vector<ScriptedResponse>(4, FakeDropbox::server_error(503))},
        // curl sends once more on a fresh connection when a reused one closes unanswered.
        {"the connection closes unanswered", std::vector<ScriptedResponse>(2, ScriptedResponse::close_without_answer())},
    };
}

// A edits AGENTS.md to kA and B to kB. A's batch stalls while its manifest
// goes out until Dropbox's clock has passed the hold on A's bytes; meanwhile
// B writes its own edit over them, and B's manifest goes out only after A's
// has landed. A's put-back of its listed bytes then fails with `fault`.
// Answers A's sync and B's, which met A's edit as a conflict.
std::pair<Result<SyncResult>, Result<SyncResult>> fail_a_put_back(OwedPutBackScene& scene, const PutBackFault& fault) {
    SyncDevice& a = scene.a();
    SyncDevice& b = scene.b();
    FakeDropbox& dropbox = scene.dropbox();
    const std::string folder = scene.folder();
    const std::string planned_from = dropbox.files().at(folder + "manifest.json").rev;
    a.write(kPath, kA);
    b.write(kPath, kB);
    Result<SyncResult> overwriter = fail(AppError::provider("not run"));
    std::thread other;
    dropbox.before_next_upload_of("manifest.json", [&] {
        scene.store().pass_time(DropboxProvider::kUnlistedBytesHold);
        dropbox.before_next_upload_of("manifest.json", [&] {
            EXPECT_TRUE(testing::eventually(
                [&] { return dropbox.files().at(folder + "manifest.json").rev != planned_from; }));
        });
        other = std::thread([&] { overwriter = b.sync(); });
        EXPECT_TRUE(testing::eventually(
            [&] { return dropbox.file(folder + kPath).value_or(FakeDropbox::File{}).content == kB; }));
        // B's upload is in: the next one of the file is A's put-back.
        dropbox.answer_uploads_of("new.mdc", fault.answers);
    });
    auto slow = a.sync();
    other.join();
    dropbox.answer_uploads_of("new.mdc", {});
    // B sends no manifest when it finds A's landed before it looks: its hook,
    // left unrun, goes here, or a later upload would run it with this frame gone.
    dropbox.before_next_upload_of("manifest.json", {});
    return {std::move(slow), std::move(overwriter)};
}

void expect_put_back_failure(const Result<SyncResult>& sync) {
    ASSERT_FALSE(sync.has_value());
    EXPECT_EQ(sync.error().code, ErrorCode::ProviderError);
    EXPECT_TRUE(sync.error().message.starts_with(
        "Dropbox may hold another device's bytes of '.cursor/rules/new.mdc' in place of the version this device's "
        "manifest "
        "lists; putting that version back failed, and the next sync tries again: "))
        << sync.error().message;
}

// After A's failed put-back: A settled its committed batch and owes the
// put-back; the store holds B's bytes under a manifest listing A's, and B,
// halted on the conflict, cannot review it yet.
const World kOwed{
    .a_files = with_agents({{kPath, kA}}),
    .b_files = with_agents({{kPath, kB}}),
    .a_bases = with_agents({{kPath, kA}}),
    .b_bases = with_agents({}),
    .stored = with_agents({{kPath, kB}}),
    .listed = with_agents({{kPath, kA}}),
    .a_owed = {kPath},
    .b_owed = {},
};

// B merges the conflict, keeping both sides' lines; then every device syncs
// until each holds the merge and agrees with the store.
void merge_on_b_and_settle(OwedPutBackScene& scene, const std::string& remote, const std::string& merged,
                           const std::vector<std::string>& texts) {
    SyncDevice& a = scene.a();
    SyncDevice& b = scene.b();
    auto diff = get_conflict_diff(b.container(), b.project_id(), kPath);
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->local_content, kB);
    EXPECT_EQ(diff->remote_content, remote);
    ASSERT_TRUE(succeeded(resolve_project_conflict(b.container(), b.project_id(), kPath,
                                                   ConflictResolutionChoice::merge(merged))));
    World settled{
        .a_files = with_agents({{kPath, remote}}),
        .b_files = with_agents({{kPath, merged}}),
        .a_bases = with_agents({{kPath, remote}}),
        .b_bases = with_agents({{kPath, merged}}),
        .stored = with_agents({{kPath, merged}}),
        .listed = with_agents({{kPath, merged}}),
        .a_owed = {},
        .b_owed = {},
    };
    EXPECT_EQ(scene.world(texts), settled);
    for (SyncDevice* device : {&a, &b, &a}) {
        auto synced = device->sync();
        ASSERT_TRUE(succeeded(synced));
        EXPECT_EQ(synced->status, SyncActivityStatus::Success) << synced->message;
    }
    settled.a_files = settled.b_files;
    settled.a_bases = settled.b_bases;
    EXPECT_EQ(scene.world(texts), settled);
    for (SyncDevice* device : {&a, &b}) EXPECT_EQ(testing::disagreement_with_store(*device), std::nullopt);
}

// A's sync fails, and A owes the put-back: each later sync makes it before
// anything else, failing while it fails, until the store holds what the
// manifest lists. B's conflict can then be reviewed, and merged, both edits
// stay on both devices.
TEST(OwedPutBackTest, APutBackThatFailsIsMadeByALaterSyncAndBothDevicesSettleKeepingBothEdits) {
    const std::string merged = "agents\nB\nA\n";
    const std::vector<std::string> texts{kBase, kA, kB, merged};
    for (const PutBackFault& fault : put_back_faults()) {
        SCOPED_TRACE(fault.name);
        OwedPutBackScene scene;
        SyncDevice& a = scene.a();
        SyncDevice& b = scene.b();
        auto [slow, overwriter] = fail_a_put_back(scene, fault);
        expect_put_back_failure(slow);
        EXPECT_EQ(a.activities().front().status, SyncActivityStatus::Failed);
        ASSERT_TRUE(succeeded(overwriter));
        EXPECT_EQ(overwriter->status, SyncActivityStatus::Conflict) << overwriter->message;
        EXPECT_EQ(scene.world(texts), kOwed);
        EXPECT_FALSE(get_conflict_diff(b.container(), b.project_id(), kPath).has_value());

        // Failing again, the next sync fails again, and owes it still.
        scene.dropbox().answer_uploads_of("new.mdc", fault.answers);
        expect_put_back_failure(a.sync());
        scene.dropbox().answer_uploads_of("new.mdc", {});
        EXPECT_EQ(scene.world(texts), kOwed);

        auto again = a.sync();
        ASSERT_TRUE(succeeded(again));
        EXPECT_EQ(again->status, SyncActivityStatus::Success) << again->message;
        EXPECT_EQ(again->message, "Project is up to date (no changes to sync)");
        World put_back = kOwed;
        put_back.stored = with_agents({{kPath, kA}});
        put_back.a_owed = {};
        EXPECT_EQ(scene.world(texts), put_back);

        merge_on_b_and_settle(scene, kA, merged, texts);
    }
}

// A is never used again: its put-back is never made. While it still could
// be, a new device waits for the file and says so, and B cannot review its
// conflict yet; once the hold has passed, the store's bytes are taken in as
// they stand, C gets them, B's conflict settles (the store holds B's own
// bytes), and the store lists what it holds. A's version is on A alone.
TEST(OwedPutBackTest, APutBackNeverMadeLeavesNoDeviceStuckOnceTheHoldHasPassed) {
    const std::vector<std::string> texts{kBase, kA, kB};
    OwedPutBackScene scene;
    SyncDevice& b = scene.b();
    auto [slow, overwriter] = fail_a_put_back(scene, put_back_faults().front());
    expect_put_back_failure(slow);
    ASSERT_EQ(scene.world(texts), kOwed);

    auto c = scene.store().new_device();
    auto waiting = c->sync();
    ASSERT_TRUE(succeeded(waiting));
    EXPECT_EQ(waiting->status, SyncActivityStatus::Success);
    EXPECT_TRUE(waiting->message.ends_with("'.cursor/rules/new.mdc' in the cloud holds bytes another device may still "
                                           "be writing; they are taken in within 10 minute(s)"))
        << waiting->message;
    EXPECT_EQ(c->read(kPath), std::nullopt);
    EXPECT_EQ(testing::error_code_of(get_conflict_diff(b.container(), b.project_id(), kPath)),
              ErrorCode::ConflictError);

    scene.store().pass_time(DropboxProvider::kUnlistedBytesHold);
    for (SyncDevice* device : {c.get(), &b, c.get()}) {
        auto synced = device->sync();
        ASSERT_TRUE(succeeded(synced));
        EXPECT_EQ(synced->status, SyncActivityStatus::Success) << synced->message;
    }
    EXPECT_EQ(c->files(), with_agents({{kPath, kB}}));
    EXPECT_EQ(b.files(), c->files());
    World settled = kOwed;
    settled.b_bases = with_agents({{kPath, kB}});
    settled.listed = with_agents({{kPath, kB}});
    EXPECT_EQ(scene.world(texts), settled);
    for (SyncDevice* device : {c.get(), &b}) EXPECT_EQ(testing::disagreement_with_store(*device), std::nullopt);
}

// A edits the file again before its next sync: it no longer holds the listed
// bytes, and puts back nothing else (no manifest lists its new bytes yet).
// B's bytes stand where A's manifest lists A's: while a put-back may still
// come, A's new edit gives way to them, and says so; once the hold has
// passed, the store's bytes are taken in as they stand, A owes nothing any
// more and meets them as a conflict with its copy intact. Merged on A, then
// on B, every line of the three edits stays.
TEST(OwedPutBackTest, ADeviceWhoseFileMovedOnMeetsTheStoresBytesOnceTheHoldHasPassedAndEveryEditStays) {
    const std::string edited = "agents\nA\nA again\n";
    const std::string merged_on_a = edited + "B\n";
    const std::string merged = kB + "A\nA again\n";
    const std::vector<std::string> texts{kBase, kA, kB, edited, merged_on_a, merged};
    OwedPutBackScene scene;
    SyncDevice& a = scene.a();
    SyncDevice& b = scene.b();
    auto [slow, overwriter] = fail_a_put_back(scene, put_back_faults().front());
    expect_put_back_failure(slow);
    EXPECT_EQ(scene.world(texts), kOwed);

    a.write(kPath, edited);
    scene.dropbox().clear_requests();
    auto held = a.sync();
    EXPECT_EQ(testing::error_code_of(held), ErrorCode::StaleRemoteError);
    for (const testing::RecordedRequest& upload : scene.dropbox().requests("files/upload")) {
        EXPECT_NE(upload.body, kA) << "the listed bytes went back although the device no longer holds them";
    }
    EXPECT_EQ(scene.world(texts).stored, with_agents({{kPath, kB}}));

    scene.store().pass_time(DropboxProvider::kUnlistedBytesHold);
    auto halted = a.sync();
    ASSERT_TRUE(succeeded(halted));
    EXPECT_EQ(halted->status, SyncActivityStatus::Conflict) << halted->message;
    auto diff = get_conflict_diff(a.container(), a.project_id(), kPath);
    ASSERT_TRUE(succeeded(diff));
    EXPECT_EQ(diff->local_content, edited);
    EXPECT_EQ(diff->remote_content, kB);
    EXPECT_EQ(diff->remote_origin, "direct_remote_edit");
    ASSERT_TRUE(succeeded(resolve_project_conflict(a.container(), a.project_id(), kPath,
                                                   ConflictResolutionChoice::merge(merged_on_a))));
    World resolved = kOwed;
    resolved.a_files = resolved.a_bases = resolved.stored = resolved.listed = with_agents({{kPath, merged_on_a}});
    resolved.a_owed = {};
    EXPECT_EQ(scene.world(texts), resolved);

    auto met = b.sync();
    ASSERT_TRUE(succeeded(met));
    EXPECT_EQ(met->status, SyncActivityStatus::Conflict) << met->message;
    merge_on_b_and_settle(scene, merged_on_a, merged, texts);
}

}  // namespace
}  // namespace quillset
