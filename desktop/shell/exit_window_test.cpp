// test-label: shell
// Ways out of the real program: what a save made just before leaves queued,
// and a restart in place.
#include <algorithm>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/application_identifier.hpp"
#include "core/common/time.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::eventually;

// The paths queued for the project, read from the data folder once the program has ended.
std::vector<std::string> queued_paths(const std::filesystem::path& data_dir, const std::string& project_id) {
    auto database = Database::open(data_dir / "quillset.db", SystemClock::instance());
    if (!database) throw std::runtime_error(database.error().message);
    auto queued = PendingQueueRepository::list_for_project(database->connection(), project_id);
    if (!queued) throw std::runtime_error(queued.error().message);
    std::vector<std::string> paths;
    for (const PendingChange& change : *queued) paths.push_back(change.relative_path);
    return paths;
}

// With closing set to end the program and one watched project: saves a file
// the pump queues, then, right after that pump pass, another, and leaves at
// once, well before the next pass. The paths queued afterwards.
std::vector<std::string> leave_right_after_a_save(const std::function<void(DesktopSession&)>& leave) {
    const testing::TempDir folder;
    DesktopSession session;
    auto settings = session.invoke("get_user_settings");
    if (!settings.ok) throw std::runtime_error(settings.value.dump());
    settings.value["minimizeToTrayOnClose"] = false;
    if (const auto stored = session.invoke("update_user_settings", {{"settings", settings.value}}); !stored.ok) {
        throw std::runtime_error(stored.value.dump());
    }
    const auto project = session.invoke("register_project", {{"localPath", folder.path().string()}});
    if (!project.ok) throw std::runtime_error(project.value.dump());
    EXPECT_TRUE(eventually(
        [&] { return session.invoke("get_watcher_health").value.value("watchedProjectsCount", 0) == 1; }));

    session.execute(
        "window.__nextChange = new Promise((resolve) =>"
        "  window.__QUILLSET_BRIDGE__.listen('context-changed', () => resolve(true)));");
    testing::write_test_file(folder / "CLAUDE.md", "# Claude\n");
    EXPECT_EQ(session.execute_async("window.__nextChange.then(arguments[0]);"), true);
    testing::write_test_file(folder / ".cursorrules", "saved a moment before leaving\n");
    leave(session);
    EXPECT_EQ(session.exit_code(30s), 0);
    return queued_paths(session.data_dir(), project.value.at("id").get<std::string>());
}

// Calls a command that ends the program from the page; the driver may lose
// its own answer on the way.
void invoke_leaving(DesktopSession& session, const std::string& command) {
    try {
        session.execute("setTimeout(() => window.__QUILLSET_BRIDGE__.invoke(arguments[0]), 0); return true;",
                        nlohmann::json::array({command}));
    } catch (const std::exception&) {
    }
}

bool has(const std::vector<std::string>& paths, const std::string& path) {
    return std::ranges::find(paths, path) != paths.end();
}

// The close request ends the program without the flush the quit paths make.
TEST(ShellExit, AWindowCloseLeavesAChangeSavedJustBeforeUnqueued) {
    const auto queued = leave_right_after_a_save([](DesktopSession& session) { session.request_close(); });
    EXPECT_TRUE(has(queued, "CLAUDE.md")) << ::testing::PrintToString(queued);
    EXPECT_FALSE(has(queued, ".cursorrules")) << ::testing::PrintToString(queued);
}

TEST(ShellExit, QuitAppQueuesAChangeSavedJustBeforeAndEndsWithZero) {
    const auto queued =
        leave_right_after_a_save([](DesktopSession& session) { invoke_leaving(session, "quit_app"); });
    EXPECT_TRUE(has(queued, "CLAUDE.md")) << ::testing::PrintToString(queued);
    EXPECT_TRUE(has(queued, ".cursorrules")) << ::testing::PrintToString(queued);
}

// The same process image is replaced: it takes the application's bus name
// again under a new connection and shows a window; a second start finds it.
TEST(ShellRelaunch, RelaunchAppComesBackWithAWindow) {
    DesktopSession session;
    const std::string application(kApplicationIdentifier);
    const std::string before = session.bus_name_owner(application);
    ASSERT_FALSE(before.empty());

    invoke_leaving(session, "relaunch_app");
    EXPECT_TRUE(eventually(
        [&] {
            const std::string owner = session.bus_name_owner(application);
            return !owner.empty() && owner != before;
        },
        60s));
    EXPECT_TRUE(eventually([&] { return session.window_mapped(); }));
    EXPECT_FALSE(session.exit_code(0ms).has_value());
    EXPECT_EQ(session.second_start(), 0);
    EXPECT_EQ(session.mapped_windows().size(), 1u);
}

}  // namespace
}  // namespace quillset
