// test-label: commands
#include "desktop/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <set>

#include "testing/command_harness.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

#include <nlohmann/json.hpp>

namespace quillset {
namespace {

TEST(CommandTable, HoldsTheFrontEndsContractOnce) {
    std::set<std::string_view> names;
    int synchronous = 0;
    for (const CommandEntry& entry : command_table()) {
        EXPECT_TRUE(names.insert(entry.name).second) << entry.name;
        if (entry.kind == CommandKind::Sync) ++synchronous;
        const bool sync_handler = entry.kind == CommandKind::Sync;
        EXPECT_EQ(entry.sync != nullptr, sync_handler) << entry.name;
        EXPECT_EQ(entry.async != nullptr, !sync_handler) << entry.name;
    }
    EXPECT_EQ(names.size(), 118u);
    EXPECT_EQ(synchronous, 77);
}

// A shell whose caller's thread is the test: what is handed to it waits until the test runs it.
class QueuedCallerShell final : public testing::WindowlessShell {
public:
    void on_caller_thread(std::function<void()> function) override {
        std::lock_guard lock(mutex_);
        queued_.push_back(std::move(function));
    }

    std::size_t queued() {
        std::lock_guard lock(mutex_);
        return queued_.size();
    }
    void run_one() {
        std::function<void()> next;
        {
            std::lock_guard lock(mutex_);
            next = std::move(queued_.front());
            queued_.pop_front();
        }
        next();
    }

private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queued_;
};

bool answered(const std::future<bridge::Answer>& answer) {
    return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

TEST(DispatcherOrder, AFolderScanRunsOffTheCallersThreadAndNoLaterAnswerOvertakesIt) {
    QueuedCallerShell shell;
    testing::CommandHarness harness(shell);
    testing::TempDir folder;
    testing::write_test_file(folder / "AGENTS.md", "# agents\n");

    const nlohmann::json selection = {{"includePatterns", {"AGENTS.md"}},
                                      {"excludePatterns", nlohmann::json::array()},
                                      {"includeDefaultSecretExclusions", true},
                                      {"includeDefaultBuildExclusions", true},
                                      {"maxFileSizeBytes", 1024}};
    auto scan = harness.start("scan_path_context", {{"projectPath", folder.path().native()}, {"selection", selection}});
    auto info = harness.start("get_app_info");
    // Both answers wait for the caller's thread, the scan's first.
    ASSERT_TRUE(testing::eventually([&] { return shell.queued() == 2; }));
    EXPECT_FALSE(answered(scan));
    EXPECT_FALSE(answered(info));
    shell.run_one();
    EXPECT_TRUE(answered(scan));
    EXPECT_FALSE(answered(info));
    shell.run_one();
    EXPECT_EQ(nlohmann::json::parse(scan.get().text())["totalFiles"], 1);
    EXPECT_FALSE(info.get().is_error());

    // Once every answer is handed over, other commands answer on the caller's thread again.
    EXPECT_TRUE(answered(harness.start("get_app_info")));
}

}  // namespace
}  // namespace quillset
