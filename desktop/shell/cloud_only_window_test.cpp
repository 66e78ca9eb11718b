// test-label: ui-window
// A cloud-only workspace (synced from another installation, with no folder on this one) in the
// Projects screen and the Context Explorer of the real window.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_peer_program.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

constexpr std::string_view kAgents = "# Agents\n\nKeep answers short.\n";

// The tree's files with the kind badge each shows.
nlohmann::json tree_kinds(DesktopSession& session) {
    return session.execute(
        "return Object.fromEntries([...document.querySelectorAll('[role=\"treeitem\"]')]"
        "  .filter((row) => row.querySelector('.qs-type-badge'))"
        "  .map((row) => [row.getAttribute('aria-label'), row.querySelector('.qs-type-badge').textContent]));");
}

// Whether the first button whose text (trimmed) is `name` is disabled, and its tooltip.
nlohmann::json button_state(DesktopSession& session, const std::string& name) {
    return session.execute(
        "const b = [...document.querySelectorAll('button')].find((e) => e.textContent.trim() === arguments[0]);"
        "return b ? {disabled: b.disabled, title: b.title} : null;",
        {name});
}

class CloudOnlyWindowTest : public ::testing::Test {
protected:
    CloudOnlyWindowTest() : session_(light_system_theme()), page_(session_) {
        // Tall enough for the inspector's counts beside the tree.
        session_.request_window_size(1280, 1000);
    }

    static DesktopSession::Options light_system_theme() {
        DesktopSession::Options options;
        options.env = {{"GTK_THEME", "Adwaita"}};
        return options;
    }

    // Another installation syncs github.com/acme/cloudy into the store; this one connects to
    // the store and discovers it as a workspace without a folder.
    void discover_workspace() {
        fs::create_directories(store_);
        testing::TestPeerProgram peer(store_, "github.com/acme/cloudy");
        peer.write("AGENTS.md", std::string(kAgents));
        peer.write(".cursor/rules/style.mdc", "---\nalwaysApply: true\n---\nNo tabs.\n");
        peer.write(".claude/skills/review/SKILL.md", "# Review\n");
        ASSERT_EQ(peer.sync().at("status"), "success");
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        const auto connection = session_.invoke("connect_icloud_drive", {{"customContainerRoot", store_.native()}});
        ASSERT_TRUE(connection.ok) << connection.value.dump();
        const auto found = session_.invoke("discover_remote_workspaces", {{"connectionId", connection.value.at("id")}});
        ASSERT_TRUE(found.ok) << found.value.dump();
        ASSERT_EQ(found.value.size(), 1u) << found.value.dump();
        ASSERT_TRUE(found.value[0].at("localPath").is_null()) << found.value.dump();
        name_ = found.value[0].at("name").get<std::string>();
    }

    // The page loaded again in the theme, on the workspace in the Explorer.
    void open_workspace(const std::string& theme) {
        ASSERT_TRUE(page_.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page_.press("Open " + name_));
        ASSERT_TRUE(testing::eventually([&] { return tree_kinds(session_).size() == 3; }));
    }

    testing::TempDir folders_;
    fs::path store_ = folders_ / "store";
    DesktopSession session_;
    WindowPage page_;
    std::string name_;
};

TEST_F(CloudOnlyWindowTest, TheExplorerOffersOnlyWhatWorksWithoutAFolderCountsTheShownTextAndClassifiesByPath) {
    ASSERT_NO_FATAL_FAILURE(discover_workspace());
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_NO_FATAL_FAILURE(open_workspace(theme));
        EXPECT_EQ(tree_kinds(session_), (nlohmann::json{{"AGENTS.md", "FILE"},
                                                        {".cursor/rules/style.mdc", "RULE"},
                                                        {".claude/skills/review/SKILL.md", "SKILL"}}));

        // What needs this device's folder is disabled and says why.
        for (const char* name : {"Sync to Remote", "Sync from Remote", "Restore Context", "Open Folder", "Reveal",
                                 "Reveal in File Manager", "Delete from Project", "Edit"}) {
            const auto state = button_state(session_, name);
            ASSERT_TRUE(state.is_object()) << name;
            EXPECT_EQ(state.at("disabled"), true) << name;
            EXPECT_NE(state.at("title").get<std::string>().find("local folder"), std::string::npos) << name << state;
        }

        // The text on screen is what the inspector counts.
        session_.click("[role=\"treeitem\"][aria-label=\"AGENTS.md\"]");
        ASSERT_EQ(page_.wait_until("document.querySelector('.qs-markdown .md-h1')?.textContent === 'Agents'"), true);
        const auto counts = page_.wait_until(
            "(() => { const t = document.querySelector('aside[aria-label=\"Context Inspector\"]')?.innerText ?? '';"
            "  return t.includes('3 lines') && t; })()");
        ASSERT_TRUE(counts.is_string()) << counts;
        EXPECT_NE(counts.get<std::string>().find("30 chars"), std::string::npos) << counts;
        EXPECT_NE(counts.get<std::string>().find("30 B"), std::string::npos) << counts;

        session_.click("[role=\"treeitem\"][aria-label=\".cursor/rules/style.mdc\"]");
        EXPECT_EQ(page_.wait_until("document.querySelector('aside[aria-label=\"Context Inspector\"] .type-rule')"
                                   "?.textContent"),
                  "RULE");
        EXPECT_EQ(session_.name_and_role_violations(), std::vector<std::string>{});
        session_.screenshot("window-explorer-cloud-only-" + theme);
    }
}

TEST_F(CloudOnlyWindowTest, TheProjectsScreenShowsTheFocusRingOnItsPolicySelectAndItsRemovalDialogClosesOnEscape) {
    ASSERT_NO_FATAL_FAILURE(discover_workspace());
    ASSERT_TRUE(page_.reload());
    ASSERT_TRUE(page_.open_tab("projects", "Registered Projects (1)"));

    // Reached with the keyboard, the policy select draws the theme's focus colour as a solid ring.
    session_.click("[aria-label=\"Project directory path\"]");
    const std::string& tab = testing::webdriver_keys::tab;
    for (int i = 0; i < 4 && session_.execute("return document.activeElement?.getAttribute('aria-label');") != "Sync policy";
         ++i) {
        session_.press_keys({tab});
    }
    const auto ring = session_.execute(
        "const s = getComputedStyle(document.activeElement);"
        "const focus = getComputedStyle(document.documentElement).getPropertyValue('--border-focus').trim();"
        "const probe = document.createElement('span'); probe.style.color = focus; document.body.append(probe);"
        "const expected = getComputedStyle(probe).color; probe.remove();"
        "return {name: document.activeElement.getAttribute('aria-label'), style: s.outlineStyle,"
        "        width: parseFloat(s.outlineWidth), same: s.outlineColor === expected};");
    EXPECT_EQ(ring.at("name"), "Sync policy") << ring;
    EXPECT_EQ(ring.at("style"), "solid") << ring;
    EXPECT_GE(ring.at("width").get<double>(), 2.0) << ring;
    EXPECT_EQ(ring.at("same"), true) << ring;

    ASSERT_TRUE(page_.press("Remove project " + name_));
    ASSERT_TRUE(testing::eventually([&] { return page_.dialog_open(); }));
    EXPECT_NE(page_.dialog_text().find("Remove Project from Quillset?"), std::string::npos) << page_.dialog_text();
    session_.press_keys({testing::webdriver_keys::escape});
    EXPECT_TRUE(testing::eventually([&] { return !page_.dialog_open(); }));
    EXPECT_TRUE(session_.invoke("list_projects").value.size() == 1);
}

}  // namespace
}  // namespace quillset
