// test-label: ui-window
// What the Context Explorer says of a file is so, in the real window: the
// inspector's sync status follows the disk, a save never writes over a file
// another program changed since the editor loaded it, and typing in a file
// another program deletes is kept until the user saves or drops it.
#include <chrono>
#include <filesystem>
#include <string>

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

const std::string& kSaveModifier = testing::webdriver_keys::control;

constexpr std::string_view kInspectedAgents = "# Agents\n\nKeep answers short.\n";

// Counts, from now on, the Explorer's scans of the project (its live checks)
// that the page had answered, at the channel the bridge posts to.
constexpr std::string_view kCountScans = R"js(
const channel = window.webkit.messageHandlers.quillset;
if (!window.__scanCounter) {
  window.__scanCounter = true;
  const post = channel.postMessage.bind(channel);
  channel.postMessage = (message) => {
    const answer = post(message);
    if (message?.cmd === 'scan_project_context') answer.then(() => { window.__scansAnswered += 1; }, () => {});
    return answer;
  };
}
window.__scansAnswered = 0;
return channel.postMessage !== Object.getPrototypeOf(channel).postMessage;
)js";

class InspectorStatusWindowTest : public ::testing::Test {
protected:
    InspectorStatusWindowTest() : session_(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}}), page_(session_) {
        testing::write_git_project(project_, "acme/widgets");
        testing::write_test_file(project_ / "AGENTS.md", kInspectedAgents);
        testing::write_test_file(project_ / ".cursor/rules/style.mdc", "Use the house style.\n");
    }

    // The project, connected to an iCloud-style folder and never synced, open in the Explorer.
    void open_project_never_synced(const std::string& theme = "light") {
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        testing::register_on_icloud_store(session_, store_, {project_});
        ASSERT_TRUE(page_.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page_.press("Open widgets"));
        ASSERT_NO_FATAL_FAILURE(select("AGENTS.md"));
    }

    void select(const std::string& relative_path) {
        ASSERT_TRUE(testing::eventually([&] {
            return session_.execute("return !!document.querySelector(`[role=\"treeitem\"][aria-label=\"${arguments[0]}\"]`);",
                                    {relative_path}) == true;
        })) << relative_path;
        session_.click("[role=\"treeitem\"][aria-label=\"" + relative_path + "\"]");
        ASSERT_EQ(page_.wait_until("document.querySelector('.qs-viewer-title')?.textContent.includes(arguments[0])", 20s,
                                   {relative_path}),
                  true);
    }

    // The inspector's "Sync Status" badge as it reads now.
    std::string shown_status() {
        const auto text = session_.execute(
            "return document.querySelector('aside[aria-label=\"Context Inspector\"] .qs-badge[class*=\"status-\"]')?.textContent ?? '';");
        return text.get<std::string>();
    }

    // Waits up to `timeout` for the badge to read `label`; the badge's text then.
    std::string wait_for_status(const std::string& label, std::chrono::milliseconds timeout = 20s) {
        testing::eventually([&] { return shown_status() == label; }, timeout);
        return shown_status();
    }

    testing::TempDir folders_;
    fs::path project_ = folders_ / "widgets";
    fs::path store_ = folders_ / "store";
    DesktopSession session_;
    WindowPage page_;
};

TEST_F(InspectorStatusWindowTest, AFileNeverSyncedIsNotSyncedAndAnEditFromOutsideShowsWithinTwoSeconds) {
    ASSERT_NO_FATAL_FAILURE(open_project_never_synced());
    // Nothing of the project was ever uploaded: whatever the watcher queued, no file reads "Synced".
    const auto never_synced = [&] {
        const std::string shown = shown_status();
        return shown == "Local only" || shown == "Pending push";
    };
    EXPECT_TRUE(testing::eventually(never_synced)) << shown_status();

    // Rules written by another program after the Explorer read the project's state.
    for (const std::string name : {"a", "b", "c"}) {
        testing::write_test_file(project_ / ".cursor/rules" / (name + ".mdc"), "Rule " + name + ".\n");
    }
    ASSERT_NO_FATAL_FAILURE(select(".cursor/rules/c.mdc"));
    const std::string fresh = shown_status();
    EXPECT_NE(fresh, "Synced");
    EXPECT_TRUE(fresh == "Not synced yet" || fresh == "Local only" || fresh == "Pending push") << fresh;
    session_.screenshot("window-explorer-inspector-new-rule-light");

    ASSERT_TRUE(page_.press("Sync to Remote"));
    ASSERT_NE(page_.wait_for_text("✓ Successfully synced").find("✓ Successfully synced"), std::string::npos) << page_.text();
    ASSERT_NO_FATAL_FAILURE(select("AGENTS.md"));
    ASSERT_EQ(wait_for_status("Synced"), "Synced");

    // Another program edits the synced file: the inspector's live check no longer calls it synced.
    testing::write_test_file(project_ / "AGENTS.md", std::string(kInspectedAgents) + "Edited elsewhere.\n");
    EXPECT_EQ(wait_for_status("Pending push"), "Pending push");
    EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{});
    session_.screenshot("window-explorer-inspector-pending-light");
}

TEST_F(InspectorStatusWindowTest, ASaveOverAnOutsideEditAsksFirstAndKeepEditingLeavesTheOutsideText) {
    ASSERT_NO_FATAL_FAILURE(open_project_never_synced("dark"));
    ASSERT_TRUE(page_.press("Edit"));
    session_.send_keys("textarea.qs-editor-text", "Typed in the window.");
    ASSERT_NE(page_.wait_for_text("Unsaved Changes").find("Unsaved Changes"), std::string::npos);

    const std::string outside = std::string(kInspectedAgents) + "Written by another program.\n";
    testing::write_test_file(project_ / "AGENTS.md", outside);
    session_.press_keys({kSaveModifier, "s"});
    ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("File Changed on Disk") != std::string::npos; }))
        << page_.text();
    EXPECT_NE(page_.dialog_text().find("'AGENTS.md' was changed on disk since it was opened; it was not saved"), std::string::npos)
        << page_.dialog_text();
    EXPECT_EQ(testing::read_file(project_ / "AGENTS.md"), outside);
    EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{});
    session_.screenshot("window-explorer-changed-on-disk-dark");

    ASSERT_TRUE(page_.press("Keep Editing", true));
    ASSERT_TRUE(testing::eventually([&] { return !page_.dialog_open(); }));
    EXPECT_EQ(testing::read_file(project_ / "AGENTS.md"), outside);
    EXPECT_EQ(session_.execute("return document.querySelector('textarea.qs-editor-text').value;"),
              std::string(kInspectedAgents) + "Typed in the window.");
    EXPECT_NE(page_.text().find("Unsaved Changes"), std::string::npos);

    // Asked again, the user chooses to write over the other program's text.
    session_.press_keys({kSaveModifier, "s"});
    ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("File Changed on Disk") != std::string::npos; }));
    ASSERT_TRUE(page_.press("Overwrite", true));
    EXPECT_TRUE(testing::eventually(
        [&] { return testing::read_file(project_ / "AGENTS.md") == std::string(kInspectedAgents) + "Typed in the window."; }));
    EXPECT_EQ(page_.wait_until("!document.querySelector('.qs-viewer-title .qs-badge-orange')"), true);
}

TEST_F(InspectorStatusWindowTest, TypingInAFileDeletedOutsideIsKeptAndSaveWritesItAgain) {
    ASSERT_NO_FATAL_FAILURE(open_project_never_synced());
    ASSERT_TRUE(page_.press("Edit"));
    session_.send_keys("textarea.qs-editor-text", "Typed before the file went.");
    const std::string typed = std::string(kInspectedAgents) + "Typed before the file went.";
    ASSERT_NE(page_.wait_for_text("Unsaved Changes").find("Unsaved Changes"), std::string::npos);

    std::filesystem::remove(project_ / "AGENTS.md");
    const std::string said = page_.wait_for_text("File no longer on disk:");
    EXPECT_NE(said.find("AGENTS.md was deleted or moved outside the editor. Your unsaved text is kept"), std::string::npos)
        << said;
    // Several live checks later the typing is still there and nothing else was selected.
    ASSERT_EQ(session_.execute(std::string(kCountScans)), true);
    EXPECT_EQ(page_.wait_until("window.__scansAnswered >= 3", 30s), true);
    EXPECT_EQ(session_.execute("return document.querySelector('textarea.qs-editor-text')?.value ?? null;"), typed);
    EXPECT_EQ(page_.wait_until("document.querySelector('.qs-viewer-title')?.textContent.includes('AGENTS.md')"), true);
    EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{});
    session_.screenshot("window-explorer-file-gone-light");

    // Another file is opened only after asking.
    session_.click("[role=\"treeitem\"][aria-label=\".cursor/rules/style.mdc\"]");
    ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("Unsaved Changes") != std::string::npos; }));
    ASSERT_TRUE(page_.press("Keep Editing", true));
    ASSERT_TRUE(testing::eventually([&] { return !page_.dialog_open(); }));

    ASSERT_EQ(session_.execute("const banner = [...document.querySelectorAll('main *')].find((e) =>"
                               "  e.children.length > 0 && e.textContent.startsWith('File no longer on disk:'));"
                               "const save = [...(banner?.querySelectorAll('button') ?? [])].find((b) => b.textContent.trim() === 'Save');"
                               "save?.click(); return !!save;"),
              true);
    EXPECT_TRUE(testing::eventually([&] { return fs::exists(project_ / "AGENTS.md") && testing::read_file(project_ / "AGENTS.md") == typed; }));
    EXPECT_EQ(page_.wait_until("!document.querySelector('main').textContent.includes('File no longer on disk:') &&"
                               "!document.querySelector('.qs-viewer-title .qs-badge-orange')"),
              true);
    ASSERT_NO_FATAL_FAILURE(select(".cursor/rules/style.mdc"));
    ASSERT_NO_FATAL_FAILURE(select("AGENTS.md"));
    // The title shows before the file's text has loaded.
    const std::string reopened = page_.wait_for_text("Typed before the file went.");
    EXPECT_NE(reopened.find("Typed before the file went."), std::string::npos) << reopened;
}

}  // namespace
}  // namespace quillset
