/*
 * Builds the five shared stores a multi-device stress run can use, and hands out devices that sync
 * against them. A factory makes the store, keeps a pointer or reference to the part a test steers,
 * moves the store into a StressStore, then sets the faults, clocks and holds that suit it; what it
 * leaves alone keeps its default. Devices reach the store through a HookedProvider that shares one
 * ProviderHooks with the StressStore, so a test arms a hook or fault first and then syncs. The
 * StressStore must outlive its devices, whose provider factory holds a bare pointer to the shared
 * store.
 */
#include "testing/sync_stress_store.hpp"

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "core/provider/dropbox/dropbox_provider.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"
#include "core/provider/icloud_drive/icloud_drive_provider.hpp"
#include "testing/cloud_shared_stores.hpp"
#include "testing/shared_stores.hpp"

namespace quillset::testing {

StressStore::StressStore(std::string name, std::unique_ptr<SharedStore> shared)
    : name_(std::move(name)), shared_(std::move(shared)) {
    // Captures the shared hooks_ and not this: the factories return the StressStore by value, and
    // a captured this could be left pointing at a moved-from object. The Drive factory replaces
    // this fallback with a hook on the creation request itself.
    during_next_creation = [hooks = hooks_](std::function<void()> action) {
        hooks->before_next(ProviderOperation::ApplyChanges, std::move(action));
    };
}

std::unique_ptr<SyncDevice> StressStore::new_device() {
    SyncDeviceOptions options;
    options.provider_type = shared_->provider_type();
    options.destination_path = shared_->destination_path();
    options.ingest_policy = RemoteIngestPolicy::ApplyToLocal;
    // The bare pointer stays good when the StressStore is moved, because the SharedStore itself
    // stays where it is on the heap. A failed make_provider goes back as it is, with nothing to
    // wrap.
    options.provider_factory = [store = shared_.get(), hooks = hooks_](const StorageConnection& connection)
        -> Result<std::unique_ptr<StorageProvider>> {
        auto provider = store->make_provider(connection);
        if (!provider) return provider;
        return std::unique_ptr<StorageProvider>(std::make_unique<HookedProvider>(std::move(*provider), hooks));
    };
    return std::make_unique<SyncDevice>(std::move(options));
}

// A fault can wait in three places: the provider hooks, the fake's own answers and the in-memory
// store. forget_store_faults does nothing unless a factory sets it, as the Dropbox one does, and
// memory is null on the other stores.
void StressStore::clear_faults() {
    hooks_->clear();
    forget_store_faults();
    if (memory != nullptr) memory->clear_failures();
}

void PrintTo(const StressStoreCase& value, std::ostream* out) { *out << value.name; }

std::string stress_store_case_name(const ::testing::TestParamInfo<StressStoreCase>& info) { return info.param.name; }

StressStore in_memory_stress_store() {
    auto shared = std::make_unique<InMemorySharedStore>();
    // Taken before the move, which hands over ownership but leaves the object in place, so the
    // pointer stays good as long as the returned StressStore lives.
    InMemoryStore* memory = &shared->store();
    StressStore store("in_memory", std::move(shared));
    store.memory = memory;
    store.faults = {
        {"the next batch fails after its uploads, before its manifest",
         [memory] {
             memory->script_failure({ProviderOperation::ApplyChanges, AppError::provider("injected fault"),
                                     std::string(CloudManifest::kFileName), 1});
         }},
    };
    return store;
}

StressStore icloud_folder_stress_store() {
    auto shared = std::make_unique<ICloudFolderStore>();
    ManualClock& clock = shared->clock();
    StressStore store("icloud_folder", std::move(shared));
    store.pass_time = [&clock](std::chrono::seconds duration) { clock.advance(duration); };
    store.delivery_hold = ICloudDriveProvider::kUndeliveredHold;
    return store;
}

StressStore fake_github_stress_store() {
    auto shared = std::make_unique<FakeGitHubSharedStore>();
    FakeGitHub& github = shared->context().github();
    StressStore store("fake_github", std::move(shared));
    store.faults = {
        {"GitHub answers the next call with a secondary rate limit", [&github] { github.answer_secondary_rate_limit(1, 1); }},
        {"another writer moves the branch before the next update",
         [&github] {
             github.move_branch_before_next_updates(std::string(GitHubTestContext::kOwner),
                                                    std::string(GitHubTestContext::kRepo), "main", 1,
                                                    {{"notes/elsewhere.md", std::string("another writer\n")}});
         }},
    };
    return store;
}

StressStore fake_google_drive_stress_store() {
    auto shared = std::make_unique<FakeDriveSharedStore>();
    FakeGoogleDrive& drive = shared->context().drive();
    StressStore store("fake_google_drive", std::move(shared));
    // Repeats one error answer, since a client that retries uses up one for each request:
    // answers(4, 403, "rateLimitExceeded") gives four equal answers, while answers(1, 503,
    // "backendError") spoils a single request.
    const auto answers = [](int times, int status, std::string_view reason) {
        return std::vector<ScriptedResponse>(static_cast<std::size_t>(times), FakeGoogleDrive::error(status, reason));
    };
    store.faults = {
        {"Drive answers the next listing 503 once", [&drive, answers] { drive.script("GET", "/drive/v3/files", answers(1, 503, "backendError")); }},
        {"Drive refuses the next listings with rateLimitExceeded past the retries",
         [&drive, answers] { drive.script("GET", "/drive/v3/files", answers(4, 403, "rateLimitExceeded")); }},
        {"Drive fails the next content upload with 500 past the retries",
         [&drive, answers] { drive.script("PATCH", "/upload/drive/v3/files/*", answers(4, 500, "backendError")); }},
        {"Drive drops the connection of the next new file",
         [&drive] { drive.script("POST", "/upload/drive/v3/files", {ScriptedResponse::close_without_answer()}); }},
    };
    // Replaces the constructor's fallback. A folder is created by a POST to /drive/v3/files, while
    // content goes to the /upload path, so a file upload does not set the action off.
    store.during_next_creation = [&drive](std::function<void()> action) {
        drive.before_next("POST", "/drive/v3/files", std::move(action));
    };
    // Drive stamps every write and answer with the server's time.
    store.pass_time = [&drive](std::chrono::seconds duration) { drive.pass_time(duration); };
    store.outside_edit_hold = GoogleDriveProvider::kBatchUnderWayHold;
    store.layout_problems = [&drive] {
        // Drive allows two items of one name in one folder; the store must never hold any.
        std::map<std::tuple<std::string, std::string, bool>, int> named;
        // Counts by first parent, name and kind. Two untrashed folders named Quillset under one
        // parent share a key and reach 2, which gives one problem line; a file and a folder of
        // that name have separate keys and stay at 1.
        for (const FakeDriveItem& item : drive.items()) {
            if (item.trashed) continue;
            ++named[{item.parents.empty() ? std::string() : item.parents.front(), item.name, item.is_folder()}];
        }
        std::string problems;
        for (const auto& [place, count] : named) {
            if (count > 1) problems += fmt::format("Drive holds {} items named '{}' in one folder\n", count, std::get<1>(place));
        }
        return problems;
    };
    return store;
}

StressStore fake_dropbox_stress_store() {
    auto shared = std::make_unique<FakeDropboxSharedStore>();
    FakeDropbox& dropbox = shared->context().dropbox();
    StressStore store("fake_dropbox", std::move(shared));
    // Armed actions are numbered; forgetting them moves the number on, and a stale one does nothing.
    auto armed = std::make_shared<std::atomic<unsigned>>(0);
    // Two steps find the point: the next upload sets a second hook, and the next get_metadata
    // after it runs the action. The number is read when part_way is called, so if armed was 0 then
    // and has since become 1, the upload still sets the second hook but the action is skipped.
    const auto part_way = [&dropbox, armed](std::function<void()> action) {
        dropbox.before_next("files/upload", [&dropbox, armed, at = armed->load(), action = std::move(action)] {
            dropbox.before_next("files/get_metadata", [armed, at, action] {
                if (armed->load() == at) action();
            });
        });
    };
    store.part_way_through_next_batch = part_way;
    // One step is enough here, as the manifest's upload can be told by its file name.
    store.before_next_manifest = [&dropbox, armed](std::function<void()> action) {
        dropbox.before_next_upload_of(CloudManifest::kFileName, [armed, at = armed->load(), action = std::move(action)] {
            if (armed->load() == at) action();
        });
    };
    // The paths whose uploads fail until the faults are forgotten.
    struct FailingPaths {
        std::mutex mutex;
        std::set<std::string> paths;
    };
    auto failing = std::make_shared<FailingPaths>();
    store.fail_put_back_of = [&dropbox, failing](const std::string& relative_path) {
        // Held over both the record and the arming, so a forget on another thread sees both or
        // neither. The recorded path is what lets forget_store_faults withdraw answers not yet
        // used; a path failed twice is kept once.
        std::lock_guard lock(failing->mutex);
        failing->paths.insert(relative_path);
        dropbox.answer_uploads_of(relative_path, std::vector<ScriptedResponse>(4, FakeDropbox::server_error(503)));
    };
    // A cut-off batch goes to Dropbox whole, its guards on the way, and its manifest upload goes unanswered.
    store.hooks().cut_in_store_by(
        {[&dropbox] {
             dropbox.answer_uploads_of(CloudManifest::kFileName, std::vector<ScriptedResponse>(
                                                                     2, ScriptedResponse::close_without_answer()));
         },
         [&dropbox] { dropbox.answer_uploads_of(CloudManifest::kFileName, {}); }});
    store.forget_store_faults = [&dropbox, armed, failing] {
        // Hooks already set stay in the fake, but find their number out of date when they fire.
        ++*armed;
        std::lock_guard lock(failing->mutex);
        for (const std::string& path : failing->paths) dropbox.answer_uploads_of(path, {});
        failing->paths.clear();
    };
    store.faults = {
        {"Dropbox answers the next upload 429 once", [&dropbox] { dropbox.script("files/upload", {FakeDropbox::too_many_requests("1")}); }},
        {"Dropbox refuses the next upload with too_many_write_operations",
         [&dropbox] { dropbox.script("files/upload", {FakeDropbox::error_409("too_many_write_operations/")}); }},
        {"Dropbox fails the next metadata read with 500",
         [&dropbox] { dropbox.script("files/get_metadata", {FakeDropbox::server_error()}); }},
        // A laptop asleep part way through a batch: its manifest comes after the hold on its bytes.
        {"Dropbox's clock passes the hold after the next upload",
         [&dropbox, part_way] { part_way([&dropbox] { dropbox.pass_time(DropboxProvider::kUnlistedBytesHold); }); }},
    };
    // Dropbox stamps every write and answer with the server's time.
    store.pass_time = [&dropbox](std::chrono::seconds duration) { dropbox.pass_time(duration); };
    store.unlisted_bytes_hold = DropboxProvider::kUnlistedBytesHold;
    store.outside_edit_hold = DropboxProvider::kUnlistedBytesHold;
    return store;
}

}  // namespace quillset::testing
