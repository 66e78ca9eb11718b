// test-label: sync-stress
// Races that only one kind of store can lose: a folder store whose file
// another device removes while this one reads it.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/provider/icloud_drive/icloud_drive_provider.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::succeeded;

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

}  // namespace
}  // namespace quillset
