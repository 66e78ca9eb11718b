// test-label: ui-window
// The confirmation dialogs of the Activity and Shortcuts screens in the real window: named in
// both themes, and closed by Escape.
#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

TEST(ConfirmationsWindowTest, ClearHistoryAndResetShortcutsAreNamedInBothThemesAndCloseOnEscape) {
    testing::TempDir folders;
    DesktopSession::Options options;
    options.env = {{"GTK_THEME", "Adwaita"}};
    DesktopSession session(std::move(options));
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    // One synced project leaves a line of history to clear.
    fs::create_directories(folders / "store");
    testing::write_test_file(folders / "widgets" / "AGENTS.md", "# Agents\n");
    const auto connection = session.invoke("connect_icloud_drive", {{"customContainerRoot", (folders / "store").native()}});
    ASSERT_TRUE(connection.ok) << connection.value.dump();
    const auto project = session.invoke(
        "register_project", {{"localPath", (folders / "widgets").native()}, {"storageConnectionId", connection.value.at("id")}});
    ASSERT_TRUE(project.ok) << project.value.dump();
    const auto synced =
        session.invoke("sync_project_to_remote", {{"projectId", project.value.at("id")}, {"customCommitMsg", nullptr}});
    ASSERT_TRUE(synced.ok) << synced.value.dump();

    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_TRUE(page.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
        for (const auto& [tab, heading, opener, title] :
             {std::tuple{"activity", "Activity & Sync History", "Clear History", "Clear Activity History"},
              std::tuple{"shortcuts", "Keyboard Shortcuts", "Reset to Defaults", "Reset Keyboard Shortcuts?"}}) {
            ASSERT_TRUE(page.open_tab(tab, heading)) << heading;
            ASSERT_TRUE(page.press(opener)) << opener;
            ASSERT_TRUE(testing::eventually([&] { return page.dialog_text().find(title) != std::string::npos; }))
                << page.dialog_text();
            EXPECT_EQ(session.name_and_role_violations(), std::vector<std::string>{}) << title;
            session.screenshot(std::string("window-") + tab + "-confirm-" + theme);
            session.press_keys({testing::webdriver_keys::escape});
            EXPECT_TRUE(testing::eventually([&] { return !page.dialog_open(); })) << title;
        }
    }
    // Escape answered nothing: the history is still there.
    EXPECT_EQ(session.invoke("list_sync_activities", {{"projectId", nullptr}, {"limit", nullptr}}).value.size(), 1u);
}

}  // namespace
}  // namespace quillset
