// test-label: sync
// A restore's backup stays on this device for the user: never scanned, queued,
// uploaded or listed, and one another device listed before is left in the store.
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/service/restore/restore_service.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using testing::InMemoryStore;
using testing::succeeded;
using testing::SyncDevice;
using Paths = std::vector<std::string>;

constexpr std::string_view kRule = ".cursor/rules/style.mdc";

Paths listed_paths(const std::shared_ptr<InMemoryStore>& store, const std::string& key) {
    Paths paths;
    if (const auto manifest = testing::remote_manifest(store, key)) {
        for (const ManifestResource& resource : manifest->tracked_resources) paths.push_back(resource.relative_path);
    }
    std::ranges::sort(paths);
    return paths;
}

TEST(RestoreBackupsTest, ABackupStaysOnThisDeviceAndOutOfEverySync) {
    auto store = std::make_shared<InMemoryStore>();
    SyncDevice device(testing::in_memory_device(store));
    // An older version uploaded another device's backup.
    testing::publish_remote(*store, device.key(),
                            {{std::string(kRule), "cloud rule\n"}, {"AGENTS.md.bak.99", "old\n"}});
    ASSERT_TRUE(succeeded(device.sync()));
    EXPECT_EQ(device.files(), (std::map<std::string, std::string>{{std::string(kRule), "cloud rule\n"}}));

    device.write(kRule, "my rule\n");
    ASSERT_TRUE(succeeded(device.container().evaluate_file_change(device.project_id(), std::string(kRule))));
    auto restored = execute_project_restore(
        device.container(), device.project_id(),
        RestoreOptions{.overwrite_divergent = false,
                       .strategies = std::map<std::string, RestoreStrategy>{{std::string(kRule),
                                                                             RestoreStrategy::BackupLocal}}});
    ASSERT_TRUE(succeeded(restored));
    ASSERT_EQ(restored->backed_up_files.size(), 1u);
    const std::string backup = restored->backed_up_files[0].backup_path;
    EXPECT_EQ(restored->restored_files, Paths{std::string(kRule)});
    EXPECT_EQ(device.read(backup), "my rule\n");

    // The watcher's view of the new file, and the Explorer's scan.
    auto queued = device.container().evaluate_file_change(device.project_id(), backup);
    ASSERT_TRUE(succeeded(queued));
    EXPECT_FALSE(queued->has_value());
    EXPECT_TRUE(device.pending().empty());
    auto scanned = device.container().scan_project_context(device.project_id(), std::nullopt);
    ASSERT_TRUE(succeeded(scanned));
    for (const ScannedResource& resource : scanned->resources) EXPECT_NE(resource.relative_path, backup);

    auto next = device.sync();
    ASSERT_TRUE(succeeded(next));
    EXPECT_EQ(next->committed_files, Paths{}) << next->message;
    EXPECT_EQ(next->deleted_files, Paths{}) << next->message;
    EXPECT_TRUE(device.pending().empty());
    EXPECT_EQ(listed_paths(store, device.key()), (Paths{std::string(kRule), "AGENTS.md.bak.99"}));
    EXPECT_EQ(device.files(),
              (std::map<std::string, std::string>{{std::string(kRule), "cloud rule\n"}, {backup, "my rule\n"}}));
    for (const ContextResource& resource : device.context_resources()) EXPECT_NE(resource.relative_path, backup);
}

}  // namespace
}  // namespace quillset
