// test-label: commands-async
// The storage commands by name through the asynchronous frame, over real
// databases, project folders and iCloud folder roots.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/common/hashing.hpp"
#include "testing/command_frame.hpp"
#include "testing/in_memory_provider.hpp"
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

json error_value(ErrorCode code, const std::string& message) {
    return {{"code", error_code_wire_text(code)}, {"message", message}};
}

SyncDeviceOptions without_connection() {
    SyncDeviceOptions options;
    options.provider_type = std::nullopt;
    return options;
}

TEST(ICloudConnectionCommands, EachConnectMakesANewActiveStoreThatEveryProjectFollows) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    TempDir root;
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
    EXPECT_EQ(connections[0].id, first["id"]);
    EXPECT_FALSE(connections[0].is_active);
    EXPECT_EQ(connections[1].id, second["id"]);
    EXPECT_TRUE(connections[1].is_active);
    EXPECT_EQ(device.project().storage_connection_id, second["id"].get<std::string>());

    // No message and no folder for projects until a provider connects.
    EXPECT_FALSE(fs::exists(store / "projects"));
    EXPECT_EQ(frame.value("get_icloud_connection_health", {{"connectionId", second["id"]}}),
              json({{"state", "healthy"}, {"latencyMs", 0}}));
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
    EXPECT_FALSE(fs::exists("relative"));
    EXPECT_FALSE(fs::exists("here"));
}

TEST(ICloudConnectionCommands, ARootThatCannotBeCreatedIsSavedAndReportedByItsHealth) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    TempDir root;
    testing::write_test_file(root / "file", "not a folder");

    const json saved = frame.value("connect_icloud_drive", {{"customContainerRoot", (root / "file" / "store").native()}});
    ASSERT_EQ(saved["isActive"], true) << saved;
    const json health = frame.value("get_icloud_connection_health", {{"connectionId", saved["id"]}});
    EXPECT_EQ(health["state"], "disconnected");
    EXPECT_EQ(health["message"],
              "macOS detected, but iCloud Drive is not enabled or accessible. Ensure iCloud Drive is enabled in "
              "System Settings > Apple ID > iCloud > iCloud Drive.");
}

TEST(ICloudConnectionCommands, HealthOfAnUnknownConnectionIsNotFound) {
    SyncDevice device(without_connection());
    CommandFrame frame(device.container());
    EXPECT_EQ(frame.value("get_icloud_connection_health", {{"connectionId", "missing-id"}}),
              error_value(ErrorCode::NotFound, "Storage connection 'missing-id' not found"));
}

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
    device.add_pending("same.md", ChangeType::Modify, std::nullopt, PendingStatus::Pending);
    device.add_pending("absent.md", ChangeType::Delete, std::nullopt, PendingStatus::Processing);
    device.add_pending("docs/changed.md", ChangeType::Modify, std::nullopt, PendingStatus::Failed);

    CommandFrame frame(device.container());
    const bridge::Answer answer = frame.call("rebuild_project_from_cloud_manifest", {{"projectId", device.project_id()}});
    ASSERT_FALSE(answer.is_error()) << answer.text();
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
    EXPECT_EQ(changed.current_local_hash, changed_hash);
    EXPECT_EQ(changed.base_hash, hash_bytes_sha256("cloud"));
    EXPECT_EQ(changed.remote_version_id, hash_bytes_sha256("cloud"));
    EXPECT_EQ(device.file_state("same.md").value().current_local_hash, hash_bytes_sha256("same"));
    EXPECT_EQ(device.file_state("link.md").value().current_local_hash, std::nullopt);
    EXPECT_EQ(device.file_state("absent.md").value().current_local_hash, std::nullopt);

    const auto history = device.activities();
    ASSERT_EQ(history.size(), 1U);
    EXPECT_EQ(history[0].summary, "Rebuilt local index from cloud manifest (v1)");
    EXPECT_EQ(history[0].details_json, answer.body());
}

TEST(ManifestRebuildCommand, WithoutACloudManifestOrAnyConnectionNothingIsWritten) {
    auto store = std::make_shared<testing::InMemoryStore>();
    SyncDevice empty_store(testing::in_memory_device(store));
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

}  // namespace
}  // namespace quillset
