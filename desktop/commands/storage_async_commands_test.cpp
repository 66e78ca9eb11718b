// test-label: commands-async
// The storage commands by name through the asynchronous frame, over real
// databases, project folders and iCloud folder roots.
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/command_frame.hpp"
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

}  // namespace
}  // namespace quillset
