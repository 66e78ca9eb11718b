// test-label: commands-async
// The storage commands by name through the asynchronous frame, over real
// databases, project folders and iCloud folder roots.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "testing/command_frame.hpp"
#include "testing/hooked_provider.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/scoped_env.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::CommandFrame;
using testing::SyncDevice;
using testing::SyncDeviceOptions;
using testing::TempDir;

// The whole error object as a caller sees it. Tests compare it for equality, so an extra or
// missing field fails as well as a wrong text.
json error_value(ErrorCode code, const std::string& message) {
    return {{"code", error_code_wire_text(code)}, {"message", message}};
}

// A device that starts with no stored connection, so those a test lists later were made by its own
// commands.
SyncDeviceOptions without_connection() {
    SyncDeviceOptions options;
    options.provider_type = std::nullopt;
    return options;
}

// Connecting twice to the same folder gives two stored connections. The newer one becomes active,
// the older one is switched off, and the project's link moves to the newer each time.
TEST(ICloudConnectionCommands, EachConnectMakesANewActiveStoreThatEveryProjectFollows) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    TempDir root;
    // Neither of the two levels exists yet, so the command has to create the parent folder too.
    const fs::path store = root / "nested" / "store";

    const json first = frame.value("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    ASSERT_TRUE(first.contains("id")) << first;
    EXPECT_EQ(first["providerType"], "icloud_drive");
    EXPECT_EQ(first["accountName"], "Apple iCloud Drive");
    EXPECT_EQ(first["destinationPath"], store.native());
    EXPECT_EQ(first["isActive"], true);
    EXPECT_TRUE(fs::is_directory(store));
    EXPECT_EQ(device.project().storage_connection_id, first["id"].get<std::string>());

    const json second = frame.value("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    const auto connections = device.container().list_storage_connections().value();
    ASSERT_EQ(connections.size(), 2U);
    // The older connection is kept as a row and only loses its active flag; its id is still the
    // one the first answer gave.
    EXPECT_EQ(connections[0].id, first["id"].get<std::string>());
    EXPECT_FALSE(connections[0].is_active);
    EXPECT_EQ(connections[1].id, second["id"].get<std::string>());
    EXPECT_TRUE(connections[1].is_active);
    EXPECT_EQ(device.project().storage_connection_id, second["id"].get<std::string>());

    // No message and no folder for projects until a provider connects.
    EXPECT_FALSE(fs::exists(store / "projects"));
    EXPECT_EQ(frame.value("get_icloud_connection_health", {{"connectionId", second["id"]}}),
              json({{"state", "healthy"}, {"latencyMs", 0}}));
    // The folder was absent just before the health call, so it was that call's connection attempt
    // that made it.
    EXPECT_TRUE(fs::is_directory(store / "projects"));
}

TEST(ICloudConnectionCommands, ARootThatIsNotAbsoluteIsRefusedWithNothingSavedOrCreated) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    for (const std::string root : {"relative/dir", "", "./here"}) {
        SCOPED_TRACE(root);
        EXPECT_EQ(frame.value("connect_icloud_drive", {{"customContainerRoot", root}}),
                  error_value(ErrorCode::ValidationError,
                              "iCloud Drive folder must be an absolute path: '" + root + "'"));
    }
    EXPECT_TRUE(device.container().list_storage_connections().value().empty());
    EXPECT_FALSE(device.project().storage_connection_id);
    // These names would resolve against the working directory of the test, so a folder made before
    // the refusal would show up here.
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(fs::exists("here"));
}

TEST(ICloudConnectionCommands, ARootThatCannotBeCreatedIsSavedAndReportedByItsHealth) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    TempDir root;
    // A plain file stands where a parent folder is needed, so no folder can be created below it.
    testing::write_test_file(root / "file", "not a folder");

    // The command still succeeds and makes the connection active; the trouble with the folder
    // comes out only in the health call.
    const json saved = frame.value("connect_icloud_drive", {{"customContainerRoot", (root / "file" / "store").native()}});
    ASSERT_EQ(saved["isActive"], true) << saved;
    const json health = frame.value("get_icloud_connection_health", {{"connectionId", saved["id"]}});
    // An unreachable folder is a state of the connection, not an error of the request, so the
    // answer has state and message but no error code.
    EXPECT_EQ(health["state"], "disconnected");
    EXPECT_EQ(health["message"],
              "macOS detected, but iCloud Drive is not enabled or accessible. Ensure iCloud Drive is enabled in "
              "System Settings > Apple ID > iCloud > iCloud Drive.");
}

TEST(ICloudConnectionCommands, WithoutACustomRootTheDefaultFolderUnderTheHomeFolderIsUsed) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    TempDir home;
    {
        // Points the home folder at a temporary one until the block ends, so the default folder is
        // not made in the real home.
        testing::ScopedEnv home_env("HOME", home.path().native());
        // An explicit null means the same as leaving the argument out, which the last call of this
        // test does with an empty object.
        const json saved = frame.value("connect_icloud_drive", {{"customContainerRoot", nullptr}});
        const fs::path folder = home / "Library" / "Mobile Documents" / "com~apple~CloudDocs" / "Quillset";
        EXPECT_EQ(saved["destinationPath"], folder.native()) << saved;
        EXPECT_TRUE(fs::is_directory(folder));
    }
    // Both variables have to go: with neither HOME nor USERPROFILE set, the command finds no
    // default folder and refuses.
    testing::ScopedEnv no_home("HOME", std::nullopt);
    testing::ScopedEnv no_profile("USERPROFILE", std::nullopt);
    EXPECT_EQ(frame.value("connect_icloud_drive", json::object()),
              error_value(ErrorCode::ValidationError, "iCloud Drive is only supported on macOS systems."));
    // The one row comes from the first call; the refused call stored nothing.
    EXPECT_EQ(device.container().list_storage_connections().value().size(), 1U);
}

TEST(ICloudConnectionCommands, HealthOfAnUnknownConnectionIsNotFound) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    EXPECT_EQ(frame.value("get_icloud_connection_health", {{"connectionId", "missing-id"}}),
              error_value(ErrorCode::NotFound, "Storage connection 'missing-id' not found"));
}

// The four listed files cover the cases on disk: the same bytes, other bytes, no file, and a link
// that leads outside the project folder.
TEST(ManifestRebuildCommand, RebuildsEveryListedFileAndTellsMatchedFromMissing) {
    auto store = std::make_shared<testing::InMemoryStore>();
    SyncDevice device(testing::in_memory_device(store));
    TempDir outside;
    testing::write_test_file(outside / "secret.md", "linked");
    testing::publish_remote(*store, device.key(),
                            {{"same.md", "same"}, {"docs/changed.md", "cloud"}, {"absent.md", "gone"},
                             {"link.md", "linked"}});
    device.write("same.md", "same");
    const std::string changed_hash = device.write("docs/changed.md", "local edit");
    // A link leading out of the folder is never read, whatever it holds.
    fs::create_symlink(outside / "secret.md", device.folder() / "link.md");
    // One queued change in each of three statuses, pending, processing and failed; the rebuild
    // clears them all, which gives the pendingChangesCleared of 3.
    device.add_pending("same.md", ChangeType::Modify, std::nullopt, PendingStatus::Pending);
    device.add_pending("absent.md", ChangeType::Delete, std::nullopt, PendingStatus::Processing);
    device.add_pending("docs/changed.md", ChangeType::Modify, std::nullopt, PendingStatus::Failed);

    CommandFrame frame(device.container());
    // Uses call rather than value because the raw body is needed further down, to compare with the
    // stored activity.
    const bridge::Answer answer = frame.call("rebuild_project_from_cloud_manifest", {{"projectId", device.project_id()}});
    ASSERT_FALSE(answer.is_error()) << answer.text();
    // Only same.md holds the listed bytes, so matched is 1. The edited file, the absent one and
    // the link make up the 3 counted as missing, although docs/changed.md does exist on disk.
    EXPECT_EQ(json::parse(answer.body()),
              json({{"projectId", device.project_id()},
                    {"projectName", device.project().display_name()},
                    {"cloudManifestVersion", 1},
                    {"trackedResourcesFound", 4},
                    {"fileStatesRebuilt", 4},
                    {"diskFilesMatched", 1},
                    {"diskFilesMissing", 3},
                    {"pendingChangesCleared", 3},
                    {"status", "success"},
                    {"message", "Rebuilt 4 resources and 4 file states from cloud manifest"}}));

    EXPECT_TRUE(device.pending().empty());
    EXPECT_EQ(device.context_resources().size(), 4U);
    const auto changed = device.file_state("docs/changed.md").value();
    // The local hash is that of the edit, while base and remote version are the cloud's, so the
    // edit still shows as a difference from the base.
    EXPECT_EQ(changed.current_local_hash, changed_hash);
    EXPECT_EQ(changed.base_hash, hash_bytes_sha256("cloud"));
    EXPECT_EQ(changed.remote_version_id, hash_bytes_sha256("cloud"));
    EXPECT_EQ(device.file_state("same.md").value().current_local_hash, hash_bytes_sha256("same"));
    // The target of the link holds exactly the bytes the manifest lists, so following it would
    // have put a hash here.
    EXPECT_EQ(device.file_state("link.md").value().current_local_hash, std::nullopt);
    EXPECT_EQ(device.file_state("absent.md").value().current_local_hash, std::nullopt);

    const auto history = device.activities();
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history[0].summary, "Rebuilt local index from cloud manifest (v1)");
    // The history keeps the report in the same text the caller received, so a change to the
    // answer's fields changes the stored details too.
    EXPECT_EQ(history[0].details_json, answer.body());
}

// Two refusals: a connected store that holds no manifest, and a project with no connection at all.
// The first message names the project's cloud key, the second its id.
TEST(ManifestRebuildCommand, WithoutACloudManifestOrAnyConnectionNothingIsWritten) {
    auto store = std::make_shared<testing::InMemoryStore>();
    SyncDevice empty_store(testing::in_memory_device(store));
    // Queued only so that the check after the refusal can tell that nothing was cleared.
    empty_store.add_pending("a.md", ChangeType::Create, std::nullopt);
    EXPECT_EQ(CommandFrame(empty_store.container())
                  .value("rebuild_project_from_cloud_manifest", {{"projectId", empty_store.project_id()}}),
              error_value(ErrorCode::NotFound, "Remote manifest not found for project '" + empty_store.key() + "'"));
    EXPECT_EQ(empty_store.pending().size(), 1U);

    SyncDevice unconnected(without_connection());
    EXPECT_EQ(CommandFrame(unconnected.container())
                  .value("rebuild_project_from_cloud_manifest", {{"projectId", unconnected.project_id()}}),
              error_value(ErrorCode::ValidationError,
                          "Project '" + unconnected.project_id() + "' has no configured storage connection"));
    EXPECT_TRUE(unconnected.activities().empty());
}

// A project on a GitHub-like store switching to a Dropbox-like one; the
// target's provider runs test hooks around its calls.
class StorageSwitchTest : public ::testing::Test {
protected:
    // The body runs once all members are built, so target_ is ready even though it is declared
    // after device_. The lock ends with the constructor, before a test body starts.
    StorageSwitchTest() {
        auto lock = device_.lock_db();
        (void)StorageConnectionRepository::save(lock.connection(), target_);
    }

    SyncDeviceOptions options() {
        SyncDeviceOptions options = testing::in_memory_device(source_);
        // The factory copies the shared pointers instead of capturing this, so each provider it
        // makes works on the same stores and hooks that the tests inspect. The connection's
        // provider type decides which store it gets.
        options.provider_factory = [source = source_, target = target_store_,
                                    hooks = hooks_](const StorageConnection& connection)
            -> Result<std::unique_ptr<StorageProvider>> {
            if (connection.provider_type == ProviderType::Dropbox) {
                // Only the target's provider is wrapped, so a hook set by a test cannot fire on
                // calls to the source store.
                return std::make_unique<testing::HookedProvider>(
                    std::make_unique<testing::InMemoryProvider>(target, ProviderType::Dropbox), hooks);
            }
            return std::make_unique<testing::InMemoryProvider>(source, connection.provider_type);
        };
        return options;
    }

    // Returns the report or the error object alike, so tests can compare either one.
    json switch_to(const std::string& connection_id, const std::string& mode) {
        return frame_.value("switch_storage_provider", {{"projectId", device_.project_id()},
                                                        {"targetConnectionId", connection_id},
                                                        {"migrationMode", mode}});
    }

    std::shared_ptr<testing::InMemoryStore> source_ = std::make_shared<testing::InMemoryStore>();
    std::shared_ptr<testing::InMemoryStore> target_store_ = std::make_shared<testing::InMemoryStore>();
    std::shared_ptr<testing::ProviderHooks> hooks_ = std::make_shared<testing::ProviderHooks>();
    // options() reads source_, target_store_ and hooks_, so these must stay declared above;
    // further down, the factory would copy pointers that are not yet initialised.
    SyncDevice device_{options()};
    // Saved as inactive, so a test that needs the target as the active connection has to set the
    // flag and save it again.
    StorageConnection target_ = [] {
        StorageConnection connection = StorageConnection::create(ProviderType::Dropbox, "other", "/Apps/Quillset");
        connection.is_active = false;
        return connection;
    }();
    CommandFrame frame_{device_.container()};
};

// Three files are indexed and two are migrated, because the third does not read as text. A pause
// written by another command during the upload has to survive the switch.
TEST_F(StorageSwitchTest, MigrateUploadsWhatReadsWithTheManifestOfExactlyThoseAndKeepsAPauseMadeMeanwhile) {
    // 3 MiB, or 3145728 bytes, so that a large file is compared whole on the other side as well.
    const std::string large(3 * 1024 * 1024, 'x');
    const std::string agents_hash = device_.write("AGENTS.md", "# Agents\n");
    const std::string large_hash = device_.write("CLAUDE.md", large);
    // The length of 7 is given because the bytes contain zeros: without it the string would end
    // after the fourth byte. The first byte, 0x89, cannot begin a valid UTF-8 character.
    device_.write(".cursor/rules/logo.mdc", std::string("\x89PNG\0\0\x01", 7));
    ASSERT_TRUE(device_.container().scan_project_context(device_.project_id(), std::nullopt));
    // The unreadable file is indexed as well, so the drop from 3 to 2 happens in the migration and
    // not in the scan.
    ASSERT_EQ(device_.context_resources().size(), 3U);
    // Another command pauses the project while the batch is on its way.
    hooks_->before_next(testing::ProviderOperation::ApplyChanges,
                        [&] { ASSERT_TRUE(device_.container().pause_project_sync(device_.project_id())); });

    EXPECT_EQ(switch_to(target_.id, "migrate"),
              json({{"success", true},
                    {"projectId", device_.project_id()},
                    {"newStorageConnectionId", target_.id},
                    {"migrationMode", "migrate"},
                    {"migratedFileCount", 2},
                    {"message", "Successfully switched project storage provider to connection '" + target_.id + "'"}}));

    const auto files = target_store_->contents().at(device_.key());
    EXPECT_EQ(files.size(), 3U);  // the two files and the manifest
    EXPECT_EQ(files.at("AGENTS.md"), "# Agents\n");
    EXPECT_EQ(files.at("CLAUDE.md"), large);
    const auto manifest = testing::remote_manifest(target_store_, device_.key()).value();
    // Collected in a map by path, so this test does not depend on the order of the manifest's
    // entries.
    std::map<std::string, std::pair<std::string, std::uint64_t>> listed;
    for (const ManifestResource& resource : manifest.tracked_resources) {
        listed[resource.relative_path] = {resource.hash, resource.size_bytes};
    }
    // The 9 is the length of "# Agents\n" in bytes. The logo is absent here too, so the manifest
    // lists no file that was not uploaded.
    EXPECT_EQ(listed, (std::map<std::string, std::pair<std::string, std::uint64_t>>{
                          {"AGENTS.md", {agents_hash, 9}}, {"CLAUDE.md", {large_hash, large.size()}}}));

    // Read afresh from the database, where two commands have written: the switch its connection,
    // the other one its pause. Saving a copy of the project read before the upload would have lost
    // the pause.
    const Project project = device_.project();
    EXPECT_EQ(project.storage_connection_id, target_.id);
    EXPECT_TRUE(project.paused_until) << "the pause made during the switch was lost";
}

TEST_F(StorageSwitchTest, MigrateCommitsOnlyOverTheManifestItReadSoAnotherWritersEntryStays) {
    device_.write("AGENTS.md", "# Agents\n");
    // Another writer publishes just before the batch is applied, so the manifest the migration has
    // read is out of date by then. Overwriting it blindly would drop OTHER.md from the list.
    hooks_->before_next(testing::ProviderOperation::ApplyChanges,
                        [&] { testing::publish_remote(*target_store_, device_.key(), {{"OTHER.md", "theirs"}}); });

    // The count covers this device's own file only, not the other writer's.
    EXPECT_EQ(switch_to(target_.id, "migrate")["migratedFileCount"], 1);

    const auto files = target_store_->contents().at(device_.key());
    EXPECT_EQ(files.at("OTHER.md"), "theirs");
    EXPECT_EQ(files.at("AGENTS.md"), "# Agents\n");
    std::vector<std::string> listed;
    const auto manifest = testing::remote_manifest(target_store_, device_.key()).value();
    for (const ManifestResource& resource : manifest.tracked_resources) {
        listed.push_back(resource.relative_path);
    }
    // Here the order is checked: the entry already in the cloud comes first and the migrated one
    // follows it.
    EXPECT_EQ(listed, (std::vector<std::string>{"OTHER.md", "AGENTS.md"}));
}

// Follows a file whose bytes reached the target although no manifest there lists it, through a
// fresh start, up to the sync that removes it.
TEST_F(StorageSwitchTest, BytesOfAMigrationCutOffBeforeItsManifestAreTakenBackOnceTheProjectSyncsThere) {
    device_.write("AGENTS.md", "# Agents\n");
    // The batch stops after the file bytes and before the manifest, which leaves the target store
    // half written.
    hooks_->cut_next_batch_before_manifest(AppError::provider("connection lost"));
    EXPECT_EQ(switch_to(target_.id, "migrate"), error_value(ErrorCode::ProviderError, "connection lost"));
    ASSERT_EQ(target_store_->get(device_.key(), "AGENTS.md"), "# Agents\n");  // sent, listed nowhere

    // The user gives the file up, starts afresh on the new store and makes it the active one.
    device_.remove("AGENTS.md");
    EXPECT_EQ(switch_to(target_.id, "start_fresh")["success"], true);
    target_.is_active = true;
    {
        auto lock = device_.lock_db();
        // Saved through the repository directly, because the connection given to the constructor
        // was inactive.
        ASSERT_TRUE(StorageConnectionRepository::save(lock.connection(), target_).has_value());
    }
    // The file is gone from the folder and listed in no manifest, so it is this sync that has to
    // take the leftover bytes out of the store.
    ASSERT_TRUE(device_.sync().has_value());
    EXPECT_FALSE(target_store_->get(device_.key(), "AGENTS.md").has_value());
}

TEST_F(StorageSwitchTest, StartFreshForgetsTheBaseAndConnectsNothing) {
    const std::string hash = hash_bytes_sha256("synced");
    // Equal local and base hashes describe a file that was in step with the old store.
    device_.add_file_state("AGENTS.md", hash, hash);
    device_.add_file_state("CLAUDE.md", hash, hash);
    const std::string before = device_.project().storage_connection_id.value();

    // The unknown target is tried first, while there is something to lose: the old connection and
    // both file states have to outlive the refusal.
    EXPECT_EQ(switch_to("missing-id", "start_fresh"),
              error_value(ErrorCode::NotFound, "Storage connection 'missing-id' not found"));
    EXPECT_EQ(device_.project().storage_connection_id, before);
    EXPECT_EQ(device_.file_states().size(), 2U);

    const json answer = switch_to(target_.id, "start_fresh");
    EXPECT_EQ(answer["migratedFileCount"], 0) << answer;
    EXPECT_EQ(answer["migrationMode"], "start_fresh");
    EXPECT_EQ(device_.project().storage_connection_id, target_.id);
    // The states described agreement with the old store, so none may serve as a base against the
    // new one.
    EXPECT_TRUE(device_.file_states().empty());
    // The switch sends no operation to the target; starting fresh changes local records only.
    EXPECT_TRUE(target_store_->operations().empty());
}

TEST_F(StorageSwitchTest, MigrateWithNothingIndexedWritesNothingAndStillRepoints) {
    EXPECT_EQ(switch_to(target_.id, "migrate")["migratedFileCount"], 0);
    // Not even an empty manifest is written to the target.
    EXPECT_TRUE(target_store_->contents().empty());
    EXPECT_EQ(device_.project().storage_connection_id, target_.id);
}

class DiscoveryTest : public ::testing::Test {
protected:
    // The other project's rows, by path.
    std::map<std::string, std::string> resource_ids(const std::string& project_id) {
        // The lock lasts only for this read and is released on return, so it is not held when a
        // test runs its next command.
        auto lock = device_.lock_db();
        std::map<std::string, std::string> ids;
        const auto rows = ContextResourceRepository::list_for_project(lock.connection(), project_id).value();
        for (const auto& row : rows) {
            // Ids are kept by path, so comparing two of these maps shows whether a second run kept
            // the rows or made them anew.
            ids[row.relative_path] = row.id;
        }
        return ids;
    }
    std::vector<std::string> tracked(const std::string& project_id) {
        auto lock = device_.lock_db();
        std::vector<std::string> paths;
        const auto rows = TrackedContextRepository::list_for_project(lock.connection(), project_id).value();
        for (const auto& row : rows) {
            paths.push_back(row.relative_path);
        }
        return paths;
    }

    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    SyncDevice device_{testing::in_memory_device(store_)};
    CommandFrame frame_{device_.container()};
};

// One broken manifest, one unknown project and the device's own project sit in the same store. The
// broken one is skipped without failing the command, and a second run changes nothing.
TEST_F(DiscoveryTest, RunTwiceRecordsEachRemoteProjectOnceAndSkipsAManifestThatFailsToRead) {
    // Keys in store order: the broken one comes first.
    store_->put("github.com/acme/broken", "manifest.json", "{ not a manifest");
    // Two files share the folder docs/rules and one lies at the top, which later gives three
    // resources but a single tracked pattern.
    testing::publish_remote(*store_, "github.com/acme/other",
                            {{"docs/rules/a.md", "a"}, {"docs/rules/b.md", "b"}, {"TOP.md", "t"}});
    testing::publish_remote(*store_, device_.key(), {{".cursor/rules/style.mdc", "s"}});
    const Project local_before = device_.project();

    json first = frame_.value("discover_remote_workspaces", json::object());
    ASSERT_TRUE(first.is_array()) << first;
    // Two projects for three keys in the store: the unreadable one yields no project.
    ASSERT_EQ(first.size(), 2U);
    EXPECT_EQ(first[0]["id"], device_.project_id());
    const std::string workspace = first[1]["id"];
    EXPECT_EQ(first[1]["canonicalIdentity"], "github.com/acme/other");
    EXPECT_EQ(first[1]["name"], "Published");
    // The new project has no folder on this device yet, only a cloud copy and the connection it
    // was found through.
    EXPECT_EQ(first[1]["localPath"], nullptr);
    EXPECT_EQ(first[1]["storageConnectionId"], device_.connection()->id);
    EXPECT_EQ(first[1]["remoteIngestPolicy"], "prompt_always");
    // The local project of the same identity already had a connection: it stays as it was.
    EXPECT_EQ(device_.project(), local_before);
    EXPECT_EQ(tracked(device_.project_id()), std::vector<std::string>{".cursor/rules/**"});

    const auto resources = resource_ids(workspace);
    EXPECT_EQ(resources.size(), 3U);
    // a.md and b.md fall under one folder pattern, and TOP.md, which has no folder, adds none.
    EXPECT_EQ(tracked(workspace), std::vector<std::string>{"docs/rules/**"});

    // This time the connection is named; the equal answer shows that the first run, without an id,
    // used the same one.
    const json second = frame_.value("discover_remote_workspaces", {{"connectionId", device_.connection()->id}});
    EXPECT_EQ(second, first);
    // Same paths and same ids: the rows were kept, not deleted and inserted again.
    EXPECT_EQ(resource_ids(workspace), resources);
    EXPECT_EQ(tracked(workspace), std::vector<std::string>{"docs/rules/**"});
    EXPECT_EQ(tracked(device_.project_id()), std::vector<std::string>{".cursor/rules/**"});
}

TEST_F(DiscoveryTest, AProjectFoundByItsIdWithoutAConnectionIsLinkedAndTakesTheIdentity) {
    Project unlinked = device_.project();
    // With no identity stored, only the project id, used as the cloud key below, can tie the
    // remote copy to this project.
    unlinked.canonical_identity.reset();
    unlinked.storage_connection_id.reset();
    device_.update_project(unlinked);
    testing::publish_remote(*store_, device_.project_id(), {{"AGENTS.md", "a"}});
    // publish_remote names the manifest after the key; this one carries an identity of its own.
    auto manifest = testing::remote_manifest(store_, device_.project_id()).value();
    // The manifest's identity now differs from the key it is stored under, so the check below can
    // tell which of the two was taken.
    manifest.project_identity = "github.com/acme/renamed";
    ASSERT_TRUE(store_->put_manifest(device_.project_id(), manifest));

    const json projects = frame_.value("discover_remote_workspaces", {{"connectionId", device_.connection()->id}});
    ASSERT_EQ(projects.size(), 1U) << projects;
    const Project linked = device_.project();
    EXPECT_EQ(linked.storage_connection_id, device_.connection()->id);
    EXPECT_EQ(linked.canonical_identity, "github.com/acme/renamed");
    // Linking fills in what was missing and leaves the local folder as it was.
    EXPECT_EQ(linked.local_path, unlinked.local_path);
}

// A project known only from the cloud has no folder to compare with, so both its listed files
// count as missing and none as matched.
TEST_F(DiscoveryTest, ADiscoveredWorkspaceRebuildsWithEveryFileMissing) {
    testing::publish_remote(*store_, "github.com/acme/other", {{"AGENTS.md", "a"}, {"docs/b.md", "b"}});
    const json projects = frame_.value("discover_remote_workspaces", json::object());
    ASSERT_EQ(projects.size(), 2U) << projects;
    // The device's own project takes index 0, so the discovered one is at index 1.
    const std::string workspace = projects[1]["id"];

    const json report = frame_.value("rebuild_project_from_cloud_manifest", {{"projectId", workspace}});
    EXPECT_EQ(report["fileStatesRebuilt"], 2) << report;
    EXPECT_EQ(report["diskFilesMatched"], 0);
    EXPECT_EQ(report["diskFilesMissing"], 2);
    // Taken only after the commands have answered, since this test reads the rows directly.
    auto lock = device_.lock_db();
    const auto states = FileStateRepository::list_for_project(lock.connection(), workspace).value();
    ASSERT_EQ(states.size(), 2U);
    for (const FileState& state : states) {
        EXPECT_EQ(state.current_local_hash, std::nullopt) << state.relative_path;
        // No base for a file this device lacks: once a folder is bound, a sync brings
        // the files here instead of deleting them from the cloud.
        EXPECT_EQ(state.base_hash, std::nullopt) << state.relative_path;
    }
}

TEST(DiscoveryCommand, WithoutAnActiveConnectionNothingIsAskedAndAnUnknownOneIsNotFound) {
    auto store = std::make_shared<testing::InMemoryStore>();
    SyncDeviceOptions options = without_connection();
    // The factory is set although no connection exists, so a request made by mistake would reach
    // this store and be noticed.
    options.provider_factory = testing::in_memory_provider_factory(store);
    SyncDevice device(options);
    testing::publish_remote(*store, "github.com/acme/other", {{"AGENTS.md", "a"}});
    // Drops what was logged up to here, so the check below concerns the command alone.
    store->clear_requests();
    CommandFrame frame(device.container());

    const json projects = frame.value("discover_remote_workspaces", {{"connectionId", nullptr}});
    // With no connection to ask, the command still succeeds and lists the projects already known;
    // the published one stays undiscovered.
    ASSERT_EQ(projects.size(), 1U) << projects;
    EXPECT_EQ(projects[0]["id"], device.project_id());
    EXPECT_TRUE(store->operations().empty());
    // Naming a connection that does not exist is an error, unlike naming none.
    EXPECT_EQ(frame.value("discover_remote_workspaces", {{"connectionId", "gone"}}),
              error_value(ErrorCode::NotFound, "Storage connection 'gone' not found"));
}

}  // namespace
}  // namespace quillset
