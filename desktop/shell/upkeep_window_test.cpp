// test-label: ui-window
// The Shortcuts, Tray & Notifications, Settings and Diagnostics screens in the real window.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/window_page.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DesktopSession;
using testing::WindowPage;

using testing::read_file;

// What a shortcut list binds, without its row ids and times.
json bindings(const json& settings) {
    // One four-element array per shortcut, in list order, so two lists compare equal only when
    // they hold the same bindings in the same order.
    json found = json::array();
    for (const auto& setting : settings) {
        found.push_back({setting["actionId"], setting["keyCombination"], setting["scope"], setting["isEnabled"]});
    }
    return found;
}

// Cases for the upkeep screens, run on one shared session with a fresh page object made in
// SetUpCase. Two cases expect exactly two projects after registering "alpha" and "beta", so a
// project left over from another case would break them.
class UpkeepWindowTest : public testing::SharedDesktopSession {
protected:
    static void SetUpTestSuite() {
        DesktopSession::Options options;
        // Adwaita is the light theme. The cases take their "light" screenshots without switching
        // first and rely on this.
        options.env = {{"GTK_THEME", "Adwaita"}};
        start(std::move(options));
    }

    void SetUpCase() override {
        ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace");
        // Made only after the start screen has shown, so the helpers work on a page that has
        // booted.
        page_ = std::make_unique<WindowPage>(*session_);
    }

    // A project on a folder of the session's home, registered without storage.
    json register_project(const std::string& name) {
        const fs::path folder = session_->home() / "projects" / name;
        fs::create_directories(folder);
        // The unnamed stream closes at the end of this statement, so the file is complete on disk
        // before the folder is registered.
        std::ofstream(folder / "AGENTS.md") << "# " << name << "\n";
        const auto answer = session_->invoke("register_project", {{"localPath", folder.native()}, {"storageConnectionId", nullptr}, {"syncPolicy", nullptr}});
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(answer.ok) << answer.value;
        return answer.value;
    }

    // Switches the colour mode through the Settings screen, as a user would, and comes back.
    void use_theme(const std::string& title, const std::string& tab, const std::string& heading) {
        // Leaves the window on the tab the caller names, so a case can go on where it was. The
        // heading must be the one that belongs to that tab.
        ASSERT_TRUE(page_->open_tab("settings", "Application Settings"));
        ASSERT_TRUE(page_->press("Appearance & Theme"));
        // The comma expression clicks the matching radio and yields true, which ends both the
        // search and the wait. As long as no radio starts with the title, the answer is false and
        // the check is repeated. dump() turns the title into a quoted, escaped script string.
        ASSERT_TRUE(holds("return [...document.querySelectorAll('[role=radio]')].some((r) => r.textContent.startsWith("
                                      + json(title).dump() + ") && (r.click(), true));"));
        ASSERT_TRUE(page_->open_tab(tab, heading));
    }

    // Waits until the script body answers true.
    bool holds(const std::string& body, std::chrono::milliseconds timeout = 15s) {
        // The body is wrapped in a function so that it may declare constants and return early. A
        // body that clicks has to return true in the same run, because a false answer makes it run
        // again and click again.
        return page_->wait_until("(() => {" + body + "})()", timeout) == true;
    }

    // A key press sent to the window, as the keyboard would.
    void key_down(const std::string& key, bool ctrl = false, bool shift = false, bool alt = false) {
        // The key and modifiers travel as script arguments, so they need no quoting. The event is
        // dispatched on the window itself, so listeners placed on inner elements do not see it.
        session_->execute("window.dispatchEvent(new KeyboardEvent('keydown', {key: arguments[0], ctrlKey: arguments[1],"
                          " shiftKey: arguments[2], altKey: arguments[3], bubbles: true, cancelable: true}));",
                          {key, ctrl, shift, alt});
    }

    void expect_named_and_photographed(const std::string& shot) {
        // A violation does not end the case, so the screenshot is still taken and shows the screen
        // that failed.
        EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{}) << shot;
        session_->screenshot(shot);
    }

    // Replaced in SetUpCase for each case. It is built on the running session, so it cannot exist
    // before that.
    std::unique_ptr<WindowPage> page_;
};

// Walks one shortcut through its whole life: record, save, conflict with another action, reset.
// The catalogue is read before anything changes, because the reset at the end is judged against
// it.
TEST_F(UpkeepWindowTest, ARecordedCombinationIsSavedAHeldOneIsRefusedWhileRecordingAndResetRestoresTheCatalogue) {
    const json catalogue = session_->invoke("list_shortcut_settings").value;
    ASSERT_TRUE(page_->open_tab("shortcuts", "Keyboard Shortcuts"));
    // The heading can be there before the table is filled, so a known row is awaited before a
    // button is looked for.
    ASSERT_TRUE(holds("return [...document.querySelectorAll('tr')].some((row) => row.textContent.includes('Toggle Sync Pause'));"));

    const auto record_in = [&](const std::string& name) {
        // Clicks Record in the first row whose text contains the name. A missing row or a button
        // with another label answers false and is tried again, so the helper also covers a table
        // that is still being drawn.
        return holds("const row = [...document.querySelectorAll('tr')].find((r) => r.textContent.includes(" + json(name).dump() +
                     ")); const b = row && [...row.querySelectorAll('button')].find((x) => x.textContent.trim() === 'Record');"
                     " if (!b) return false; b.click(); return true;");
    };
    ASSERT_TRUE(record_in("Toggle Sync Pause"));
    // Lower-case "k" with Ctrl and Shift is shown as Ctrl+Shift+K and stored as
    // CommandOrControl+Shift+K. The page and the stored setting are therefore checked against
    // different spellings below.
    key_down("k", true, true);
    EXPECT_NE(page_->wait_for_text("Ctrl+Shift+K").find("Ctrl+Shift+K"), std::string::npos);
    // Save has to be enabled before the press; the same button is expected to be disabled after
    // the conflict further down.
    ASSERT_TRUE(holds("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Save' && !b.disabled);"));
    expect_named_and_photographed("window-shortcuts-recording-light");
    ASSERT_TRUE(page_->press("Save"));
    const auto saved = page_->wait_for_text("Shortcut for \"Toggle Sync Pause\" updated to Ctrl+Shift+K.");
    EXPECT_NE(saved.find("Shortcut for \"Toggle Sync Pause\" updated to Ctrl+Shift+K."), std::string::npos) << saved;
    // Reads the setting back through the bridge, so the check covers what was stored and not only
    // the message on screen.
    for (const auto& setting : session_->invoke("list_shortcut_settings").value) {
        if (setting["actionId"] != "sync.toggle_pause") continue;
        EXPECT_EQ(setting["keyCombination"], "CommandOrControl+Shift+K");
        EXPECT_EQ(setting["isEnabled"], true);
    }

    ASSERT_TRUE(record_in("Sync Now"));
    // Upper-case "K" this time, which must come out as the same combination as the "k" recorded
    // above and so collide with it.
    key_down("K", true, true);
    // The refusal names the stored spelling and the action id, not the label and the Ctrl form
    // shown in the table.
    const std::string conflict = "Key combination 'CommandOrControl+Shift+K' is already assigned to action 'sync.toggle_pause'";
    ASSERT_TRUE(holds("const toast = document.querySelector('.shortcut-recording-toast');"
                                  "return !!toast && toast.textContent.includes(" + json(conflict).dump() + ");"));
    // Still recording: Save waits for a clean press, Cancel ends it.
    EXPECT_EQ(session_->execute("return [...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Save' && b.disabled);"), true);
    ASSERT_TRUE(page_->press("Cancel"));

    // The label is pressed twice: the first press asks for the reset, the second confirms it in
    // the dialog, with the same flag that the rebuild dialog's button gets.
    ASSERT_TRUE(page_->press("Reset to Defaults"));
    ASSERT_TRUE(page_->press("Reset to Defaults", true));
    EXPECT_NE(page_->wait_for_text("All keyboard shortcuts have been reset to factory defaults.").find("reset to factory defaults"), std::string::npos);
    // Compared through bindings, since row ids and times are not part of what the reset has to
    // restore.
    EXPECT_EQ(bindings(session_->invoke("list_shortcut_settings").value), bindings(catalogue));

    use_theme("Dark Mode", "shortcuts", "Keyboard Shortcuts");
    ASSERT_TRUE(record_in("Sync Now"));
    // Ctrl+Alt+J is recorded only for the dark screenshot. The case ends with Escape instead of
    // Save, so this combination is not stored by a press of Save.
    key_down("j", true, false, true);
    EXPECT_NE(page_->wait_for_text("Ctrl+Alt+J").find("Ctrl+Alt+J"), std::string::npos);
    expect_named_and_photographed("window-shortcuts-recording-dark");
    key_down("Escape");
}

// Two projects are registered so that a tray action that reached only one of them would fail the
// row checks below.
TEST_F(UpkeepWindowTest, ATogglesIsStoredAndTheTrayPauseAndResumeReachEveryProject) {
    register_project("alpha");
    register_project("beta");
    ASSERT_TRUE(page_->open_tab("desktop", "System Tray & Desktop Notifications"));
    // The text is searched for a project name too, so the case goes on only when the tray preview
    // lists the projects.
    ASSERT_NE(page_->wait_for_text("Quillset •").find("alpha"), std::string::npos);
    expect_named_and_photographed("window-tray-light");

    // A missing or disabled box answers false and is tried again, so the click lands once, on a
    // box that accepts it.
    ASSERT_TRUE(holds("const box = document.getElementById('desktop-autoStartOnLogin');"
                                  "if (!box || box.disabled) return false; box.click(); return true;"));
    EXPECT_NE(page_->wait_for_text("Settings saved").find("Settings saved"), std::string::npos);
    // The message alone would not prove that the value was stored, so it is read back through the
    // bridge.
    EXPECT_EQ(session_->invoke("get_user_settings").value["autoStartOnLogin"], true);

    // Builds a script body from a condition on t, the text of a row's last element. The length
    // check matters because every() is true for an empty list, so a preview without rows would
    // otherwise pass.
    const auto rows_read = [](const std::string& test) {
        return "const rows = [...document.querySelectorAll('.tray-sim-project')].map((r) => r.lastElementChild.textContent);"
               "return rows.length === 2 && rows.every((t) => " + test + ");";
    };
    ASSERT_TRUE(page_->press("15m"));
    EXPECT_TRUE(holds(rows_read("t === 'Paused'"))) << page_->text();
    EXPECT_NE(page_->text().find("Quillset • ⏸ Sync Paused"), std::string::npos) << page_->text();
    ASSERT_TRUE(page_->press("Resume All"));
    // After resuming, a row may show whatever its sync state is, so the check only rules out
    // "Paused".
    EXPECT_TRUE(holds(rows_read("t !== 'Paused'"))) << page_->text();
    // A null pausedUntil shows that the resume reached the stored projects, not just the preview.
    for (const auto& project : session_->invoke("list_projects").value) EXPECT_EQ(project["pausedUntil"], nullptr) << project;

    use_theme("Dark Mode", "desktop", "System Tray & Desktop Notifications");
    ASSERT_NE(page_->wait_for_text("Quillset •").find("alpha"), std::string::npos);
    expect_named_and_photographed("window-tray-dark");
}

// First checks that one choice on the Settings screen changes the ingest policy of both projects,
// then visits the six sub-tabs in light and in dark.
TEST_F(UpkeepWindowTest, ApplyToLocalDiskReachesEveryProjectAndEverySubTabIsNamedInBothThemes) {
    register_project("alpha");
    register_project("beta");
    ASSERT_TRUE(page_->open_tab("settings", "Application Settings"));
    ASSERT_TRUE(page_->press("Sync Policies & Storage"));
    ASSERT_TRUE(page_->choose("Default Ingest Mode", "ApplyToLocal"));
    // The choice reaches the projects after the control has changed, so the list is polled. The
    // size check is needed because all_of is true for an empty list.
    EXPECT_TRUE(testing::eventually([&] {
        const json projects = session_->invoke("list_projects").value;
        return projects.size() == 2 && std::ranges::all_of(projects, [](const json& project) { return project["remoteIngestPolicy"] == "apply_to_local"; });
    })) << session_->invoke("list_projects").value;
    // The page keeps its own spelling, "ApplyToLocal", while the projects store "apply_to_local".
    EXPECT_EQ(session_->execute("return localStorage.getItem('quillset_default_ingest_policy');"), "ApplyToLocal");

    // Label to press, then the short key for the screenshot name: "Navigation & Layout" in the
    // dark pass gives "window-settings-layout-dark".
    const std::vector<std::pair<std::string, std::string>> sub_tabs = {
        {"Keyboard Shortcuts", "shortcuts"}, {"Appearance & Theme", "appearance"}, {"Navigation & Layout", "layout"},
        {"Tray & Notifications", "desktop"}, {"Sync Policies & Storage", "sync"},   {"About & Onboarding", "about"}};
    for (const std::string theme : {"light", "dark"}) {
        // The light pass runs on the theme the session started with, so the order of the two
        // themes matters.
        if (theme == "dark") use_theme("Dark Mode", "settings", "Application Settings");
        for (const auto& [label, key] : sub_tabs) {
            ASSERT_TRUE(page_->press(label));
            // Waits for the pressed entry to become the active one, so the screenshot does not
            // show the previous sub-tab.
            ASSERT_TRUE(holds("return document.querySelector('.settings-nav-active')?.textContent === " + json(label).dump() + ";"));
            // Gives spinners and the loading text up to five seconds to go before the screenshot.
            // The answer is not checked, so the case goes on either way.
            holds("return !document.querySelector('main [role=status] .qs-spin') && !document.body.innerText.includes('Loading reconciliation');", 5s);
            expect_named_and_photographed("window-settings-" + key + "-" + theme);
        }
    }
}

// Puts one decision straight into the database, then follows it through the screen: listed,
// revoked, and gone from both the page and the bridge's answer.
TEST_F(UpkeepWindowTest, AKeepRemoteDecisionIsListedAndRevokeRuleRemovesIt) {
    const json project = register_project("alpha");
    // The decision a keep-remote choice leaves, written beside the running program.
    const std::string database = session_->invoke("get_database_status").value["dbPath"];
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // The running program uses the same database, so a write that meets its lock waits up to 5000
    // ms instead of failing at once.
    sqlite3_busy_timeout(db, 5000);
    // The row carries the id the program gave the project, since decisions are listed by project.
    const std::string insert =
        "INSERT INTO reconciliation_decisions (id, project_id, relative_path, decision_type, created_at, updated_at)"
        " VALUES ('decision-1', '" + project["id"].get<std::string>() +
        "', 'notes/remote-only.md', 'keep_remote_only', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00')";
    EXPECT_EQ(sqlite3_exec(db, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    // Confirms that the program sees the row before the screen is opened, which separates a failed
    // insert from a screen that does not show it.
    ASSERT_EQ(session_->invoke("list_reconciliation_decisions", {{"projectId", project["id"]}}).value.size(), 1U);

    ASSERT_TRUE(page_->open_tab("settings", "Application Settings"));
    ASSERT_TRUE(page_->press("Sync Policies & Storage"));
    const auto listed = page_->wait_for_text("Keep Remote Only");
    EXPECT_NE(listed.find("notes/remote-only.md"), std::string::npos) << listed;
    ASSERT_TRUE(page_->press("Revoke Rule"));
    const auto revoked = page_->wait_for_text("Revoked decision for \"notes/remote-only.md\"");
    EXPECT_NE(revoked.find("Normal 3-way reconciliation will resume."), std::string::npos) << revoked;
    // The rule has to be gone from storage as well as from the page, so the list is asked for
    // again.
    EXPECT_EQ(session_->invoke("list_reconciliation_decisions", {{"projectId", project["id"]}}).value, json::array());
    EXPECT_NE(page_->wait_for_text("No persistent reconciliation decisions active").find("No persistent"), std::string::npos);
}

// Covers three actions of the Diagnostics screen in turn. The backup is opened as a database, the
// export is compared byte for byte with the command's answer, and the rebuild is expected to end
// in its failure message.
TEST_F(UpkeepWindowTest, BackupExportAndAFailedRebuildFromTheDiagnosticsScreen) {
    const json project = register_project("alpha");
    ASSERT_TRUE(page_->open_tab("diagnostics", "System Health & Diagnostics"));
    expect_named_and_photographed("window-diagnostics-light");

    ASSERT_TRUE(page_->press("Backup Snapshot"));
    const std::string lead = "Database snapshot backup created successfully: ";
    const auto backed_up = page_->wait_for_text(lead);
    const auto at = backed_up.find(lead);
    ASSERT_NE(at, std::string::npos) << backed_up;
    // The path runs from the end of the lead to the end of that line. With the 47-character lead
    // at 100 and the newline at 170, it starts at 147 and is 170 - 100 - 47 = 23 long. If no
    // newline follows, the count is huge and substr stops at the end of the text.
    const fs::path backup = backed_up.substr(at + lead.size(), backed_up.find('\n', at) - at - lead.size());
    ASSERT_TRUE(fs::is_regular_file(backup)) << backup;
    sqlite3* db = nullptr;
    // Opened read-only, so the check cannot change or create the backup it examines.
    ASSERT_EQ(sqlite3_open_v2(backup.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT id FROM projects", -1, &statement, nullptr), SQLITE_OK);
    // SQLite's text pointer is valid only until the next step, so each id is copied into a string.
    std::vector<std::string> ids;
    while (sqlite3_step(statement) == SQLITE_ROW) ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // The whole list is compared, so the backup must hold the registered project and no other.
    EXPECT_EQ(ids, std::vector<std::string>{project["id"].get<std::string>()});

    // The page's own answer, kept as it passes the bridge's channel, is what the saved file must hold.
    session_->execute(R"js(
        const channel = window.webkit.messageHandlers.quillset;
        const post = channel.postMessage.bind(channel);
        channel.postMessage = (message) => post(message).then((reply) => {
          if (message.cmd === 'export_diagnostics_json') window.__exportAnswer = JSON.parse(reply).value;
          return reply;
        });)js");
    // Taken before the press, so that a file already in the folder cannot be mistaken for the new
    // export.
    std::set<fs::path> before;
    for (const auto& entry : fs::directory_iterator(session_->download_dir())) before.insert(entry.path());
    ASSERT_TRUE(page_->press("Export Diagnostics JSON"));
    fs::path saved;
    std::string saved_bytes;
    // Null until the wrapped channel has seen the export's reply; after that, the exported text as
    // one string.
    const auto answer = [&] { return session_->execute("return window.__exportAnswer ?? null;"); };
    // Done once a new export file holds the whole answer (the download may still be writing it).
    const bool done = testing::eventually([&] {
        for (const auto& entry : fs::directory_iterator(session_->download_dir())) {
            const auto name = entry.path().filename().string();
            if (!before.contains(entry.path()) && name.starts_with("quillset-diagnostics-") && name.ends_with(".json")) saved = entry.path();
        }
        // Read again on each poll, because the file can grow between two looks.
        saved_bytes = saved.empty() ? "" : read_file(saved);
        // The type test comes first, since get<std::string>() throws while the answer is still
        // null.
        return answer().is_string() && saved_bytes == answer().get<std::string>();
    });
    ASSERT_TRUE(done) << saved << " " << answer();
    EXPECT_EQ(saved_bytes, answer().get<std::string>());
    // The answer is itself JSON text inside a string, so the file must parse as an object with a
    // "database" entry.
    EXPECT_TRUE(json::parse(saved_bytes).contains("database"));
    EXPECT_NE(page_->wait_for_text("Sanitized diagnostics bundle exported successfully").find("exported successfully"), std::string::npos);

    ASSERT_TRUE(page_->press("Rebuild Index..."));
    ASSERT_TRUE(holds("return !!document.querySelector('[role=dialog]');"));
    expect_named_and_photographed("window-diagnostics-rebuild-light");
    ASSERT_TRUE(page_->press("Start Rebuild", true));
    EXPECT_NE(page_->wait_for_text("Rebuild failed: ").find("Rebuild failed: "), std::string::npos);
    // The dialog has to close after a failed rebuild too, or it would cover the screen used next.
    EXPECT_TRUE(holds("return !document.querySelector('[role=dialog]');"));

    use_theme("Dark Mode", "diagnostics", "System Health & Diagnostics");
    expect_named_and_photographed("window-diagnostics-dark");
    // Opened again only for the dark screenshot; this time the rebuild is not started.
    ASSERT_TRUE(page_->press("Rebuild Index..."));
    ASSERT_TRUE(holds("return !!document.querySelector('[role=dialog]');"));
    expect_named_and_photographed("window-diagnostics-rebuild-dark");
}

}  // namespace
}  // namespace quillset
