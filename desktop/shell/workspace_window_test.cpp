// test-label: ui-window
// The Projects screen and the Context Explorer in the real window, over a real project folder.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_peer_program.hpp"
#include "testing/window_page.hpp"
#include "testing/window_projects.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

const std::string& kControl = testing::webdriver_keys::control;
const std::string& kEscape = testing::webdriver_keys::escape;

constexpr std::string_view kAgents = "# Agents\n\nKeep answers short.\n";
// Markup from another machine: shown as text, never run.
constexpr std::string_view kHostile =
    "# Notes\n\n<img src=x onerror=\"window.__hostile = 'img'\">\n\n<script>window.__hostile = 'script'</script>\n";

using testing::read_file;

// The tree's rows as the page names them, in order.
std::vector<std::string> tree_rows(DesktopSession& session) {
    return session
        .execute("return [...document.querySelectorAll('[role=\"treeitem\"]')].map((e) => e.getAttribute('aria-label'));")
        .get<std::vector<std::string>>();
}

bool tree_lists(DesktopSession& session, const std::vector<std::string>& rows) {
    return testing::eventually([&] { return tree_rows(session) == rows; });
}

void select_file(DesktopSession& session, const std::string& relative_path) {
    session.click("[role=\"treeitem\"][aria-label=\"" + relative_path + "\"]");
}

// What the viewer shows in one mode: its text, and whether it holds elements
// made from the file's markup.
struct ViewerShows {
    std::string text;
    bool markup_elements = false;
};

ViewerShows viewer_in_mode(DesktopSession& session, WindowPage& page, const std::string& mode) {
    EXPECT_TRUE(page.press(mode)) << mode;
    page.wait_until("document.querySelector('.qs-mode-button.qs-active')?.textContent.trim() === arguments[0]", 20s,
                    {mode});
    const auto shown = session.execute(
        "const pane = document.querySelector('section.qs-viewer-pane');"
        "const editor = pane.querySelector('textarea');"
        "return {text: editor ? editor.value : pane.innerText,"
        "        markup: !!pane.querySelector('img, script, [onerror]')};");
    return {shown.at("text").get<std::string>(), shown.at("markup").get<bool>()};
}

// The dialog on display, checked for names, roles and contrast and photographed as `name`.
void check_and_photograph_dialog(DesktopSession& session, const std::string& name) {
    EXPECT_EQ(session.accessibility_violations(), std::vector<std::string>{}) << name;
    session.screenshot(name);
}

// The window shows one dialog: checked for names and roles, photographed, and
// closed with Escape or, for a dialog that only its buttons close, the button.
void photograph_dialog(DesktopSession& session, WindowPage& page, const std::string& name,
                       const std::string& close_button = "") {
    ASSERT_TRUE(testing::eventually([&] { return page.dialog_open(); })) << name;
    check_and_photograph_dialog(session, name);
    if (close_button.empty()) {
        session.press_keys({kEscape});
    } else {
        EXPECT_TRUE(page.press(close_button, true)) << name;
    }
    EXPECT_TRUE(testing::eventually([&] { return !page.dialog_open(); })) << name;
}

// Loads the page again in `theme` (a stored preference wins over the system's)
// and opens the project in the Explorer.
void reopen_in_theme(DesktopSession& session, WindowPage& page, const std::string& theme) {
    ASSERT_TRUE(page.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    ASSERT_EQ(session.execute("return document.documentElement.getAttribute('data-theme');"), theme);
    ASSERT_TRUE(page.press("Open widgets"));
    ASSERT_TRUE(testing::eventually([&] { return !tree_rows(session).empty(); }));
}

// A git folder of github.com/acme/widgets with three context files.
void write_project(const fs::path& folder) {
    testing::write_git_project(folder, "acme/widgets");
    testing::write_test_file(folder / "AGENTS.md", kAgents);
    testing::write_test_file(folder / ".agents/instructions.md", "Use the house style.\n");
    testing::write_test_file(folder / ".claude/notes.md", kHostile);
}

class WorkspaceWindowTest : public ::testing::Test {
protected:
    WorkspaceWindowTest() : session_(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}}), page_(session_) {
        write_project(project_);
    }

    // Registers the folder through the Projects form, which opens the Explorer.
    void track_project() {
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page_.type("[aria-label=\"Project directory path\"]", project_.native()));
        ASSERT_TRUE(page_.press("+ Track Project"));
    }

    // Projects, the Explorer with a rendered Markdown file, and the dialogs
    // reachable without storage, in the theme on display.
    void photograph_workspace(const std::string& theme) {
        ASSERT_TRUE(page_.open_tab("projects", "Registered Projects (1)"));
        EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{}) << "projects";
        session_.screenshot("window-projects-" + theme);
        ASSERT_TRUE(page_.press("Remove project widgets"));
        photograph_dialog(session_, page_, "window-projects-remove-" + theme, "Cancel");

        ASSERT_TRUE(page_.press("Open widgets"));
        ASSERT_TRUE(testing::eventually([&] { return !tree_rows(session_).empty(); }));
        select_file(session_, "AGENTS.md");
        ASSERT_EQ(page_.wait_until("document.querySelector('.qs-markdown .md-h1')?.textContent === 'Agents'"), true);
        EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{}) << "explorer";
        session_.screenshot("window-explorer-" + theme);

        ASSERT_TRUE(page_.press("Copy to Agent Context"));
        photograph_dialog(session_, page_, "window-explorer-copy-file-" + theme);
        ASSERT_TRUE(page_.press("Copy '.agents' folder to project"));
        photograph_dialog(session_, page_, "window-explorer-copy-folder-" + theme);
        ASSERT_TRUE(page_.press("Remove from Quillset"));
        photograph_dialog(session_, page_, "window-explorer-untrack-" + theme);
        ASSERT_TRUE(page_.press("Delete from Project"));
        photograph_dialog(session_, page_, "window-explorer-delete-" + theme);
        ASSERT_TRUE(page_.press("Edit"));
        session_.send_keys("textarea.qs-editor-text", "Unsaved.");
        select_file(session_, ".agents/instructions.md");
        photograph_dialog(session_, page_, "window-explorer-unsaved-" + theme);
        ASSERT_TRUE(page_.press("Discard"));
    }

    testing::TempDir folders_;
    fs::path project_ = folders_ / "widgets";
    DesktopSession session_;
    WindowPage page_;
};

TEST_F(WorkspaceWindowTest, ATrackedFolderOpensInTheExplorerWhereEditsCreationsAndDeletionsMeetTheDiskAndMarkupIsText) {
    track_project();
    ASSERT_TRUE(tree_lists(session_, {".agents", ".agents/instructions.md", ".claude", ".claude/notes.md", "AGENTS.md"}))
        << ::testing::PrintToString(tree_rows(session_));
    EXPECT_EQ(session_.wait_for_screen(30s), "widgets");

    // An edit saved with Ctrl+S is on disk, and the editor is clean again.
    select_file(session_, "AGENTS.md");
    ASSERT_TRUE(page_.press("Edit"));
    session_.send_keys("textarea.qs-editor-text", "Saved from the window.");
    EXPECT_NE(page_.wait_for_text("Unsaved Changes").find("Unsaved Changes"), std::string::npos);
    session_.press_keys({kControl, "s"});
    const std::string saved = std::string(kAgents) + "Saved from the window.";
    EXPECT_TRUE(testing::eventually([&] { return read_file(project_ / "AGENTS.md") == saved; }))
        << ::testing::PrintToString(read_file(project_ / "AGENTS.md"));
    EXPECT_EQ(page_.wait_until("!document.querySelector('.qs-viewer-title .qs-badge-orange')"), true);

    // A file made on disk shows up in the tree; deleting it from the project removes it from disk.
    testing::write_test_file(project_ / "CLAUDE.md", "# Claude\n");
    ASSERT_TRUE(tree_lists(session_, {".agents", ".agents/instructions.md", ".claude", ".claude/notes.md", "AGENTS.md",
                                      "CLAUDE.md"}))
        << ::testing::PrintToString(tree_rows(session_));
    select_file(session_, "CLAUDE.md");
    ASSERT_TRUE(page_.press("Delete from Project"));
    ASSERT_TRUE(page_.press("Delete Permanently", true));
    EXPECT_TRUE(testing::eventually([&] { return !fs::exists(project_ / "CLAUDE.md"); }));
    EXPECT_TRUE(tree_lists(session_, {".agents", ".agents/instructions.md", ".claude", ".claude/notes.md", "AGENTS.md"}))
        << ::testing::PrintToString(tree_rows(session_));

    // Markup in a file is its text in every view, and none of it runs.
    select_file(session_, ".claude/notes.md");
    // The viewer shows the file's name before its text has loaded.
    ASSERT_EQ(page_.wait_until("document.querySelector('section.qs-viewer-pane')?.innerText.includes('window.__hostile')"), true);
    for (const std::string mode : {"Preview", "Source", "Edit"}) {
        const ViewerShows shown = viewer_in_mode(session_, page_, mode);
        EXPECT_NE(shown.text.find("<img src=x onerror="), std::string::npos) << mode << ": " << shown.text;
        EXPECT_NE(shown.text.find("<script>window.__hostile"), std::string::npos) << mode << ": " << shown.text;
        EXPECT_FALSE(shown.markup_elements) << mode;
    }
    EXPECT_EQ(session_.execute("return window.__hostile ?? null;"), nullptr);
}

TEST_F(WorkspaceWindowTest, TheWorkspaceAndItsDialogsAreNamedAndPhotographedInBothThemes) {
    track_project();
    ASSERT_TRUE(testing::eventually([&] { return !tree_rows(session_).empty(); }));
    photograph_workspace("light");
    // The stored preference wins over the system's once the page loads again.
    ASSERT_TRUE(page_.reload("localStorage.setItem('quillset-theme', 'dark')"));
    ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
    ASSERT_EQ(session_.execute("return document.documentElement.getAttribute('data-theme');"), "dark");
    photograph_workspace("dark");
}

// The same project on a second installation: both sync through one iCloud-style folder.
TEST(WorkspaceSyncWindowTest, SyncToRemoteConflictsReconciliationAndRestoreMeetThePeer) {
    testing::TempDir folders;
    const fs::path project = folders / "widgets";
    const fs::path store = folders / "store";
    write_project(project);
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita:dark"}}});
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    const auto connection = session.invoke("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    ASSERT_TRUE(connection.ok) << connection.value.dump();
    const auto registered = session.invoke(
        "register_project", {{"localPath", project.native()}, {"storageConnectionId", connection.value.at("id")}});
    ASSERT_TRUE(registered.ok) << registered.value.dump();
    const auto policy = session.invoke("set_project_ingest_policy",
                                       {{"projectId", registered.value.at("id")}, {"ingestPolicy", "prompt_always"}});
    ASSERT_TRUE(policy.ok) << policy.value.dump();
    // The page learns of the connection and the policy as it loads.
    ASSERT_TRUE(page.reload());
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    ASSERT_TRUE(page.press("Open widgets"));
    ASSERT_TRUE(testing::eventually([&] { return !tree_rows(session).empty(); }));

    // The files and the manifest reach the storage folder.
    ASSERT_TRUE(page.press("Sync to Remote"));
    const auto pushed = page.wait_for_text("✓ Successfully synced");
    EXPECT_NE(pushed.find("✓ Successfully synced"), std::string::npos) << pushed;
    const fs::path remote = store / "projects/github.com/acme/widgets";
    for (const char* name : {"manifest.json", "AGENTS.md", ".agents/instructions.md", ".claude/notes.md"}) {
        EXPECT_TRUE(fs::exists(remote / name)) << name;
    }

    // Both sides edit AGENTS.md: the dialog shows both texts, and the local one wins for the peer too.
    testing::TestPeerProgram peer(store, "github.com/acme/widgets");
    ASSERT_EQ(peer.sync().at("status"), "success");
    peer.write("AGENTS.md", "# Agents\n\nWritten by the peer.\n");
    ASSERT_EQ(peer.sync().at("status"), "success");
    const std::string local = "# Agents\n\nWritten in the app.\n";
    testing::write_test_file(project / "AGENTS.md", local);
    // Each dialog is photographed in one theme, closed unanswered, and opened again in the other.
    const auto show_conflict = [&] {
        ASSERT_TRUE(page.press("Sync to Remote"));
        ASSERT_TRUE(testing::eventually([&] { return page.dialog_text().find("Written by the peer.") != std::string::npos; }))
            << page.dialog_text();
        EXPECT_NE(page.dialog_text().find("Written in the app."), std::string::npos) << page.dialog_text();
    };
    ASSERT_NO_FATAL_FAILURE(show_conflict());
    ASSERT_NO_FATAL_FAILURE(photograph_dialog(session, page, "window-explorer-conflict-dark"));
    ASSERT_NO_FATAL_FAILURE(reopen_in_theme(session, page, "light"));
    ASSERT_NO_FATAL_FAILURE(show_conflict());
    check_and_photograph_dialog(session, "window-explorer-conflict-light");
    ASSERT_TRUE(page.press("Keep Local (Upload)", true));
    EXPECT_TRUE(testing::eventually([&] { return !page.dialog_open(); }));
    ASSERT_EQ(peer.sync().at("status"), "success");
    EXPECT_EQ(peer.read("AGENTS.md"), local);

    // A change from the peer alone waits for review, and applying the selection writes the peer's bytes.
    const std::string incoming = "Use the peer's style.\n";
    peer.write(".agents/instructions.md", incoming);
    ASSERT_EQ(peer.sync().at("status"), "success");
    const auto show_reconciliation = [&] {
        ASSERT_TRUE(page.press("Sync from Remote"));
        ASSERT_TRUE(testing::eventually([&] { return page.dialog_text().find(".agents/instructions.md") != std::string::npos; }))
            << page.dialog_text();
        EXPECT_EQ(read_file(project / ".agents/instructions.md"), "Use the house style.\n");
    };
    ASSERT_NO_FATAL_FAILURE(show_reconciliation());
    ASSERT_NO_FATAL_FAILURE(photograph_dialog(session, page, "window-explorer-reconciliation-light"));
    ASSERT_NO_FATAL_FAILURE(reopen_in_theme(session, page, "dark"));
    ASSERT_NO_FATAL_FAILURE(show_reconciliation());
    check_and_photograph_dialog(session, "window-explorer-reconciliation-dark");
    ASSERT_TRUE(page.press("Apply Selection", true));
    EXPECT_TRUE(testing::eventually([&] { return read_file(project / ".agents/instructions.md") == incoming; }))
        << read_file(project / ".agents/instructions.md");
    EXPECT_TRUE(testing::eventually([&] { return !page.dialog_open(); }));

    // A file deleted here is offered back as new, and restoring brings it back.
    fs::remove(project / ".claude/notes.md");
    const auto show_restore = [&] {
        ASSERT_TRUE(page.press("Restore Context"));
        ASSERT_TRUE(testing::eventually([&] { return page.dialog_text().find(".claude/notes.md") != std::string::npos; }))
            << page.dialog_text();
        EXPECT_EQ(session.execute("return [...document.querySelectorAll('[role=\"dialog\"] .qs-badge-green')]"
                                  ".map((e) => e.textContent);"),
                  nlohmann::json::array({"New"}));
    };
    ASSERT_NO_FATAL_FAILURE(show_restore());
    ASSERT_NO_FATAL_FAILURE(photograph_dialog(session, page, "window-explorer-restore-dark"));
    ASSERT_NO_FATAL_FAILURE(reopen_in_theme(session, page, "light"));
    ASSERT_NO_FATAL_FAILURE(show_restore());
    check_and_photograph_dialog(session, "window-explorer-restore-light");
    ASSERT_TRUE(page.press("Restore Context Now", true));
    EXPECT_TRUE(testing::eventually([&] { return read_file(project / ".claude/notes.md") == kHostile; }));
}

// The Explorer of a prompt-always project of this window, synced through the
// iCloud-style folder `store` it shares with a peer installation.
class SharedStoreWindowTest : public ::testing::Test {
protected:
    SharedStoreWindowTest() : session_(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}}), page_(session_) {
        write_project(project_);
    }

    void open_synced_project() {
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        project_id_ = testing::register_on_icloud_store(session_, store_, {project_}).at(0);
        const auto policy =
            session_.invoke("set_project_ingest_policy", {{"projectId", project_id_}, {"ingestPolicy", "prompt_always"}});
        ASSERT_TRUE(policy.ok) << policy.value.dump();
        ASSERT_TRUE(page_.reload());
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page_.press("Open widgets"));
        ASSERT_TRUE(testing::eventually([&] { return !tree_rows(session_).empty(); }));
        ASSERT_NO_FATAL_FAILURE(sync_to_remote());
    }

    // Each success line clears itself: waited out, so the next one seen is the next action's.
    void no_success_shown() {
        ASSERT_TRUE(testing::eventually([&] { return page_.text().find("✓") == std::string::npos; }, 15s)) << page_.text();
    }

    void sync_to_remote(const std::string& answer = "✓ Successfully synced") {
        ASSERT_NO_FATAL_FAILURE(no_success_shown());
        ASSERT_TRUE(page_.press("Sync to Remote")) << page_.text();
        const auto synced = page_.wait_for_text(answer);
        ASSERT_NE(synced.find(answer), std::string::npos) << synced;
    }

    // The paths of the project's pending changes.
    std::vector<std::string> pending_paths() {
        const auto listed = session_.invoke("list_pending_changes", {{"projectId", project_id_}});
        EXPECT_TRUE(listed.ok) << listed.value.dump();
        std::vector<std::string> paths;
        for (const auto& change : listed.value) paths.push_back(change.at("relativePath").get<std::string>());
        return paths;
    }

    // Files below the folder whose names a restore gives its backups, by the file each keeps.
    static std::map<std::string, std::string> backups_in(const fs::path& folder) {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string path = fs::relative(entry.path(), folder).generic_string();
            if (const auto at = path.find(".bak."); entry.is_regular_file() && at != std::string::npos) {
                found[path.substr(0, at)] = read_file(entry.path());
            }
        }
        return found;
    }

    void restore_now() {
        ASSERT_NO_FATAL_FAILURE(no_success_shown());
        ASSERT_TRUE(page_.press("Restore Context"));
        ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("Restore Context Now") != std::string::npos; }));
        ASSERT_TRUE(page_.press("Restore Context Now", true));
        const auto restored = page_.wait_for_text("Restore completed successfully");
        ASSERT_NE(restored.find("Restore completed successfully"), std::string::npos) << restored;
    }

    testing::TempDir folders_;
    fs::path project_ = folders_ / "widgets";
    fs::path store_ = folders_ / "store";
    fs::path remote_ = store_ / "projects/github.com/acme/widgets";
    std::string project_id_;
    DesktopSession session_;
    WindowPage page_;
};

TEST_F(SharedStoreWindowTest, ARestoredFileStaysInTheStoreAndABackupStaysOnThisMachineOnly) {
    ASSERT_NO_FATAL_FAILURE(open_synced_project());
    testing::TestPeerProgram peer(store_, "github.com/acme/widgets");
    ASSERT_EQ(peer.sync().at("status"), "success");

    // Deleted, queued by the watcher, restored, synced: the store and the peer keep the file.
    fs::remove(project_ / "AGENTS.md");
    ASSERT_TRUE(testing::eventually([&] { return pending_paths() == std::vector<std::string>{"AGENTS.md"}; }));
    ASSERT_NO_FATAL_FAILURE(restore_now());
    EXPECT_EQ(read_file(project_ / "AGENTS.md"), kAgents);
    EXPECT_EQ(pending_paths(), std::vector<std::string>{});
    ASSERT_NO_FATAL_FAILURE(sync_to_remote("✓ Project is up to date"));
    EXPECT_EQ(read_file(remote_ / "AGENTS.md"), kAgents);
    ASSERT_EQ(peer.sync().at("status"), "success");
    EXPECT_EQ(peer.read("AGENTS.md"), std::string(kAgents));

    // A divergent file restored with its local copy moved aside: nothing pending, and the
    // backup is neither in the Explorer nor in the store.
    testing::write_test_file(project_ / ".agents/instructions.md", "My own style.\n");
    ASSERT_TRUE(testing::eventually([&] { return pending_paths() == std::vector<std::string>{".agents/instructions.md"}; }));
    ASSERT_NO_FATAL_FAILURE(restore_now());
    EXPECT_EQ(read_file(project_ / ".agents/instructions.md"), "Use the house style.\n");
    EXPECT_EQ(backups_in(project_), (std::map<std::string, std::string>{{".agents/instructions.md", "My own style.\n"}}));
    ASSERT_NO_FATAL_FAILURE(sync_to_remote("✓ Project is up to date"));
    EXPECT_EQ(pending_paths(), std::vector<std::string>{});
    ASSERT_TRUE(page_.press("Rescan"));
    EXPECT_TRUE(tree_lists(session_, {".agents", ".agents/instructions.md", ".claude", ".claude/notes.md", "AGENTS.md"}))
        << nlohmann::json(tree_rows(session_)).dump();
    EXPECT_EQ(backups_in(remote_), (std::map<std::string, std::string>{}));
    EXPECT_EQ(read_file(remote_ / "manifest.json").find(".bak."), std::string::npos);
    ASSERT_EQ(peer.sync().at("status"), "success");
    EXPECT_EQ(backups_in(peer.folder()), (std::map<std::string, std::string>{}));
}

TEST_F(SharedStoreWindowTest, FilesThePeerDeletedAreReviewedEachKeptAndUploadedOrMovedAsideHere) {
    const std::vector<std::string> kept{"a.md", "b.md", "c.md"};
    const std::vector<std::string> dropped{"d.md", "e.md", "f.md"};
    for (const auto& list : {kept, dropped}) {
        for (const std::string& name : list) testing::write_test_file(project_ / ".agents" / name, "text of " + name + "\n");
    }
    ASSERT_NO_FATAL_FAILURE(open_synced_project());
    testing::TestPeerProgram peer(store_, "github.com/acme/widgets");
    ASSERT_EQ(peer.sync().at("status"), "success");
    for (const auto& list : {kept, dropped}) {
        for (const std::string& name : list) peer.remove(".agents/" + name);
    }
    ASSERT_EQ(peer.sync().at("status"), "success");

    // The next sync stops for review, with all six shown as deleted in the cloud.
    const auto show_review = [&] {
        ASSERT_TRUE(page_.press("Sync to Remote"));
        ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("Files Affected (6 files)") != std::string::npos; }))
            << page_.dialog_text();
        const auto marked = session_.execute(
            "return [...document.querySelectorAll('[role=\"dialog\"] li')]"
            ".filter((row) => row.textContent.includes('Deleted in cloud storage')).length;");
        EXPECT_EQ(marked, 6);
        EXPECT_NE(page_.text().find("6 incoming change(s) await your review"), std::string::npos) << page_.text();
        session_.execute("[...document.querySelectorAll('[role=\"dialog\"] label.qs-mode-card')]"
                         ".find((card) => card.textContent.includes('Custom Per-File'))?.querySelector('input').click();");
        ASSERT_TRUE(testing::eventually(
            [&] { return session_.execute("return document.querySelectorAll('[role=\"dialog\"] select').length;") == 6; }));
    };
    ASSERT_NO_FATAL_FAILURE(show_review());
    ASSERT_NO_FATAL_FAILURE(photograph_dialog(session_, page_, "window-explorer-review-deletions-light"));
    ASSERT_NO_FATAL_FAILURE(reopen_in_theme(session_, page_, "dark"));
    ASSERT_NO_FATAL_FAILURE(show_review());
    check_and_photograph_dialog(session_, "window-explorer-review-deletions-dark");
    for (const std::string& name : kept) ASSERT_TRUE(page_.choose("Decision for .agents/" + name, "keep_local_only", true)) << name;
    for (const std::string& name : dropped) ASSERT_TRUE(page_.choose("Decision for .agents/" + name, "delete_from_both", true)) << name;
    ASSERT_TRUE(page_.press("Apply (3 Deletions)", true));
    ASSERT_TRUE(page_.press("Confirm & Delete Locally", true));
    ASSERT_TRUE(testing::eventually([&] { return !page_.dialog_open(); }));
    const auto told = page_.wait_for_text("Backups kept beside them:");
    EXPECT_NE(told.find("kept 3 files here to upload again"), std::string::npos) << told;
    // Naming the backups, the message stays until it is closed.
    ASSERT_TRUE(page_.press("Close alert"));

    std::map<std::string, std::string> moved_aside;
    for (const std::string& name : dropped) {
        EXPECT_FALSE(fs::exists(project_ / ".agents" / name)) << name;
        moved_aside[".agents/" + name] = "text of " + name + "\n";
    }
    EXPECT_EQ(backups_in(project_), moved_aside);
    ASSERT_NO_FATAL_FAILURE(sync_to_remote());
    ASSERT_EQ(peer.sync().at("status"), "success");
    for (const std::string& name : kept) EXPECT_EQ(peer.read(".agents/" + name), "text of " + name + "\n") << name;
    for (const std::string& name : dropped) EXPECT_FALSE(peer.read(".agents/" + name).has_value()) << name;
    EXPECT_EQ(backups_in(peer.folder()), (std::map<std::string, std::string>{}));
}

}  // namespace
}  // namespace quillset
