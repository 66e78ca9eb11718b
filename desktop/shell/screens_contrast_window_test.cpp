// test-label: ui-window
// Every screen of the real window, in the light and the dark theme: no serious
// or critical axe-core finding, colour contrast included, and a picture of each.
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"
#include "testing/window_projects.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

// Each tab by its key and the heading it shows, with a project that has synced once.
const std::vector<std::pair<std::string, std::string>> kScreenTabs{
    {"dashboard", "Developer Context Dashboard"},
    {"projects", "Registered Projects (2)"},
    {"storage", "Cloud Storage Providers"},
    {"activity", "Activity & Sync History"},
    {"shortcuts", "Keyboard Shortcuts"},
    {"desktop", "System Tray & Desktop Notifications"},
    {"diagnostics", "System Health & Diagnostics"},
    {"settings", "Application Settings"},
};

TEST(ScreensContrastWindowTest, EveryScreenInBothThemesHasNoSeriousAccessibilityFindingContrastIncluded) {
    testing::TempDir folders;
    const fs::path synced = folders / "widgets";
    const fs::path fresh = folders / "gadgets";
    for (const auto& [folder, name] : {std::pair{synced, "widgets"}, std::pair{fresh, "gadgets"}}) {
        testing::write_git_project(folder, std::string("acme/") + name);
        testing::write_test_file(folder / "AGENTS.md", "# Agents\n");
        testing::write_test_file(folder / ".cursor/rules/style.mdc", "---\nglobs: **/*.ts\n---\nUse the house style.\n");
    }
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}});
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    // One project synced, with a file changed since; one never synced.
    const auto ids = testing::register_on_icloud_store(session, folders / "store", {synced, fresh});
    ASSERT_TRUE(session.invoke("sync_project_to_remote", {{"projectId", ids.at(0)}}).ok);
    testing::write_test_file(synced / "AGENTS.md", "# Agents\n\nChanged since.\n");

    for (const std::string theme : {"light", "dark"}) {
        ASSERT_TRUE(page.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_EQ(session.execute("return document.documentElement.getAttribute('data-theme');"), theme);
        for (const auto& [key, heading] : kScreenTabs) {
            ASSERT_TRUE(page.open_tab(key, heading)) << key;
            if (key == "dashboard") {
                // The figures and badges in place before the check: both cards and the activity.
                ASSERT_EQ(page.wait_until("document.querySelectorAll('.dashboard-project-card .badge-status').length === 2"
                                          " && document.querySelectorAll('.dashboard-activity-line').length > 0"),
                          true);
            }
            EXPECT_EQ(session.accessibility_violations(), std::vector<std::string>{}) << key << " " << theme;
            session.screenshot("window-screen-" + key + "-" + theme);
            if (key == "activity") {
                // A button coming back from its dimmed disabled look is drawn whole at once: a user
                // reads it the moment it is enabled.
                EXPECT_EQ(session.execute_async(
                              "const done = arguments[0];"
                              "const b = [...document.querySelectorAll('main button')].find((b) => b.textContent.trim() === 'Clear History');"
                              "b.disabled = true;"
                              "Promise.all(b.getAnimations().map((a) => a.finished)).then(() => {"
                              "  b.disabled = false; done(getComputedStyle(b).opacity); });"),
                          nlohmann::json("1"));
            }
        }
        // The Explorer, with the inspector's status badge of a changed file.
        ASSERT_TRUE(page.open_tab("projects", "Registered Projects (2)"));
        ASSERT_TRUE(page.press("Open widgets"));
        session.click("[role=\"treeitem\"][aria-label=\".cursor/rules/style.mdc\"]");
        ASSERT_EQ(page.wait_until("document.querySelector('aside[aria-label=\"Context Inspector\"] [class*=\"status-\"]')"
                                  "?.textContent === 'Synced'"),
                  true);
        EXPECT_EQ(session.accessibility_violations(), std::vector<std::string>{}) << "explorer " << theme;
        session.screenshot("window-screen-explorer-" + theme);
        // The onboarding wizard over the Dashboard.
        ASSERT_TRUE(page.open_tab("dashboard", "Developer Context Dashboard"));
        ASSERT_TRUE(page.press("Setup Wizard"));
        ASSERT_TRUE(testing::eventually([&] { return page.dialog_open(); }));
        EXPECT_EQ(session.accessibility_violations(), std::vector<std::string>{}) << "onboarding " << theme;
        session.screenshot("window-screen-onboarding-" + theme);
    }
}

}  // namespace
}  // namespace quillset
