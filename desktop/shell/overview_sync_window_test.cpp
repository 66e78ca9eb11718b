// test-label: ui-window
// The Dashboard's Sync All, its activity links and the Activity history in the
// real window, over an iCloud-style folder a peer installation shares.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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

using testing::read_file;

// Records every "Syncing project …" text the screen shows, however briefly.
constexpr std::string_view kRecordProgress = R"js(
window.__progress = [];
// A step can be replaced before the observer runs, so every text a mutation
// record holds is read, the value a text had before each change included.
const note = (text) => {
  for (const found of (text ?? '').matchAll(/Syncing project \d+ of \d+ \([^)]*\)\.\.\./g)) {
    if (!window.__progress.includes(found[0])) window.__progress.push(found[0]);
  }
};
new MutationObserver((records) => {
  for (const record of records) {
    if (record.type === 'characterData') {
      note(record.oldValue);
      note(record.target.data);
    } else {
      for (const node of record.removedNodes) note(node.textContent);
      for (const node of record.addedNodes) note(node.textContent);
    }
  }
  note(document.querySelector('main')?.innerText);
}).observe(document.body, {subtree: true, childList: true, characterData: true, characterDataOldValue: true});
)js";

// Whether the Dashboard's Recent Activity offers a "Resolve" link.
constexpr std::string_view kResolveOffered =
    "return [...document.querySelectorAll('section[aria-label=\"Recent Activity\"] button')]"
    ".some((b) => b.textContent.trim() === 'Resolve');";

// Sync All runs over alpha, beta and gamma in that order, and beta, the second, has a conflict. So
// the run has one project done and one still waiting when it halts. The steps build on one
// another: the records this run leaves are what the history checks further down count, filter and
// clear.
TEST(OverviewSyncWindowTest, SyncAllHaltsOnTheConflictResumesAfterItAndTheHistoryListsFiltersSettlesAndClears) {
    testing::TempDir folders;
    const fs::path store = folders / "store";
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}});
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    const auto connection = session.invoke("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    ASSERT_TRUE(connection.ok) << connection.value.dump();
    for (const std::string name : {"alpha", "beta", "gamma"}) {
        testing::write_test_file(folders / name / ".git/config",
                                 "[remote \"origin\"]\n\turl = https://github.com/acme/" + name + ".git\n");
        testing::write_test_file(folders / name / "AGENTS.md", "# " + name + "\n");
        const auto registered = session.invoke(
            "register_project", {{"localPath", (folders / name).native()}, {"storageConnectionId", connection.value.at("id")}});
        ASSERT_TRUE(registered.ok) << registered.value.dump();
    }
    // This sync gives all three projects a common version in the store. The edits to beta made
    // below by both sides are then changes to a shared starting point.
    const auto first = session.invoke("trigger_immediate_sync");
    ASSERT_TRUE(first.ok && first.value.size() == 3) << first.value.dump();

    // The peer and this machine both change beta's AGENTS.md.
    testing::TestPeerProgram peer(store, "github.com/acme/beta");
    // The peer syncs before it writes, so its edit builds on the version this machine uploaded;
    // the second sync puts the edit into the store. The local edit comes last and stays unsynced,
    // which leaves the halt for Sync All to run into.
    ASSERT_EQ(peer.sync().at("status"), "success");
    const std::string theirs = "# beta\n\nFrom the peer.\n";
    peer.write("AGENTS.md", theirs);
    ASSERT_EQ(peer.sync().at("status"), "success");
    testing::write_test_file(folders / "beta" / "AGENTS.md", "# beta\n\nFrom this machine.\n");

    // The projects were registered by commands, not through the page, so the page is loaded again
    // and starts with them.
    ASSERT_TRUE(page.reload());
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    ASSERT_TRUE(page.open_tab("dashboard", "Developer Context Dashboard"));
    // The recorder lives in the page, so it goes in after the reload, which would discard it, and
    // before the press, so that the first step is not missed.
    session.execute(std::string(kRecordProgress));
    ASSERT_TRUE(page.press("Sync All"));
    const auto halted = page.wait_for_text("Sync halted: 1 conflict(s) detected in 'beta'");
    EXPECT_NE(halted.find("Sync halted: 1 conflict(s) detected in 'beta'"), std::string::npos) << halted;
    // The dialog can fill in after the halt message shows, so its text is polled. Seeing the
    // peer's line proves the remote version was loaded for comparison.
    ASSERT_TRUE(testing::eventually([&] { return page.dialog_text().find("From the peer.") != std::string::npos; }))
        << page.dialog_text();
    // Sync All is not pressed again after this: choosing a side has to resume the run by itself,
    // on to gamma and the total of 3.
    ASSERT_TRUE(page.press("Keep Remote (Download)", true));
    const auto done = page.wait_for_text("Successfully synced all 3 projects.");
    EXPECT_NE(done.find("Successfully synced all 3 projects."), std::string::npos) << done;
    // A step whose sync answers before the page renders is replaced unseen,
    // beta's too (the halt replaces it). What shows comes in order.
    const nlohmann::json progress = session.execute("return window.__progress;");
    const std::vector<std::string> steps{"Syncing project 1 of 3 (alpha)...", "Syncing project 2 of 3 (beta)...",
                                         "Syncing project 3 of 3 (gamma)..."};
    // The variable next is the lowest index a step may still have. With alpha then gamma shown, it
    // goes from 0 to 1 to 3 and both pass; with gamma then beta, it is 3 when beta arrives with
    // index 1, which fails. An empty list passes, since every step may go unseen.
    std::size_t next = 0;
    for (const auto& shown : progress) {
        const auto at = std::ranges::find(steps, shown.get<std::string>());
        // This has to stop the test before the index is computed: an unknown text would give
        // end(), whose index 3 passes the order check.
        ASSERT_NE(at, steps.end()) << progress.dump();
        ASSERT_GE(static_cast<std::size_t>(at - steps.begin()), next) << progress.dump();
        next = static_cast<std::size_t>(at - steps.begin()) + 1;
    }
    // Keep Remote replaces the local edit, so the file holds the peer's text exactly.
    EXPECT_EQ(read_file(folders / "beta" / "AGENTS.md"), theirs);

    // The cards and the widget show the run's records, the conflict among them; the
    // sync that followed its resolution settled it, so it offers no link.
    const auto history = session.invoke("list_sync_activities", {{"limit", 100}});
    // This snapshot is the yardstick for the Activity tab below, in number and in order. No sync
    // may be started between here and those comparisons.
    ASSERT_TRUE(history.ok) << history.value.dump();
    // The later checks for a missing link mean something only if a conflict record exists, so its
    // presence is proved first.
    EXPECT_TRUE(std::ranges::any_of(history.value, [](const auto& record) { return record.at("status") == "conflict"; }))
        << history.value.dump();
    EXPECT_EQ(page.wait_until("document.querySelector('.metric-card .metric-value')?.textContent === '3'"), true);
    // The && makes the expression yield the widget's text once the halt is in it, and a falsy
    // value before that. The wait therefore goes on until the record is rendered, and anything but
    // a string means it never was.
    const auto recent = page.wait_until(
        "document.querySelector('section[aria-label=\"Recent Activity\"]')?.innerText.includes('Sync halted: 1 conflict(s)') &&"
        "document.querySelector('section[aria-label=\"Recent Activity\"]').innerText");
    ASSERT_TRUE(recent.is_string()) << recent.dump();
    EXPECT_EQ(session.execute(std::string(kResolveOffered)), false) << recent.dump();

    // Activity: newest first, the conflict filter, the settled record, and clearing.
    ASSERT_TRUE(page.open_tab("activity", "Activity & Sync History"));
    // The script gives null until the table has as many rows as the snapshot, so a half-filled
    // table is not compared. An arrow function has no arguments object of its own, so arguments[0]
    // is the count passed in from here.
    const auto shown_times = page.wait_until(
        "(() => { const t = [...document.querySelectorAll('tbody tr time')].map((e) => e.getAttribute('datetime'));"
        " return t.length === arguments[0] ? t : null; })()",
        20s, {history.value.size()});
    std::vector<std::string> expected_times;
    for (const auto& record : history.value) expected_times.push_back(record.at("createdAt").get<std::string>());
    ASSERT_TRUE(shown_times.is_array()) << shown_times.dump();
    EXPECT_EQ(shown_times.get<std::vector<std::string>>(), expected_times);
    // The times are compared as text, which stands for time order as long as createdAt keeps one
    // sortable format. Two equal neighbours pass; a later time below an earlier one does not.
    EXPECT_TRUE(std::ranges::is_sorted(expected_times, std::ranges::greater{}));

    ASSERT_TRUE(page.choose("Status:", "conflict"));
    // Fewer rows than the full history shows that the filter has taken hold, and more than none
    // that the table is not just empty while it refreshes. Without both bounds the badges could be
    // read from the unfiltered list.
    const auto badges = page.wait_until(
        "(() => { const b = [...document.querySelectorAll('tbody tr td:first-child .qs-badge')].map((e) => e.textContent);"
        " return b.length > 0 && b.length < arguments[0] ? b : null; })()",
        20s, {history.value.size()});
    ASSERT_TRUE(badges.is_array()) << badges.dump();
    for (const auto& badge : badges) EXPECT_EQ(badge, "Conflict");
    // The record stays, but the sync after the resolution settled it: no link to resolve it again.
    EXPECT_EQ(session.execute("return [...document.querySelectorAll('tbody button')]"
                              ".some((b) => b.textContent.trim() === 'Resolve Conflicts');"),
              false);

    // The filter still stands at conflict here, yet the whole history has to go. That is why the
    // check asks the command, which lists without a filter, and not the table.
    ASSERT_TRUE(page.press("Clear History"));
    ASSERT_TRUE(page.press("Yes, Clear All", true));
    EXPECT_TRUE(testing::eventually([&] { return session.invoke("list_sync_activities").value == nlohmann::json::array(); }));
}

// A conflict's record can outlive the conflict: once both copies are equal, the link still shows
// but has nothing to open. The test holds that state through two page loads and then lets one sync
// end it.
TEST(OverviewSyncWindowTest, AResolvedConflictsLinkSaysNothingIsLeftAndIsGoneAfterTheNextSync) {
    testing::TempDir folders;
    const fs::path project = folders / "widgets";
    const fs::path store = folders / "store";
    testing::write_git_project(project, "acme/widgets");
    testing::write_test_file(project / "AGENTS.md", "# Agents\n");
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}});
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    const std::string id = testing::register_on_icloud_store(session, store, {project}).at(0);
    // Used twice: first for the common version both sides start from, then for the sync that halts
    // and leaves the record behind the link.
    const auto sync = [&] { return session.invoke("sync_project_to_remote", {{"projectId", id}}); };
    ASSERT_EQ(sync().value.at("status"), "success");

    // Both installations change AGENTS.md; this one's sync halts on it, and the
    // file is then made the same on both sides by hand, with no sync after it.
    testing::TestPeerProgram peer(store, "github.com/acme/widgets");
    ASSERT_EQ(peer.sync().at("status"), "success");
    peer.write("AGENTS.md", "# Agents\n\nFrom the other machine.\n");
    ASSERT_EQ(peer.sync().at("status"), "success");
    testing::write_test_file(project / "AGENTS.md", "# Agents\n\nFrom this machine.\n");
    const auto halted = sync();
    ASSERT_EQ(halted.value.at("status"), "conflict") << halted.value.dump();
    // The text has to equal the peer's exactly, or the link would find a real difference. No sync
    // follows, so the record stays unsettled.
    testing::write_test_file(project / "AGENTS.md", "# Agents\n\nFrom the other machine.\n");

    // Pressing Resolve on equal copies does not settle the record, so the second round finds the
    // link again after its reload.
    for (const std::string theme : {"light", "dark"}) {
        ASSERT_TRUE(page.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page.open_tab("dashboard", "Developer Context Dashboard"));
        // The card tells of the halt by its badge alone: resolving it starts from the activity.
        const auto foot = page.wait_until(
            "(() => { const card = document.querySelector('article[aria-label=\"widgets\"]');"
            " return card?.querySelector('.badge-status')?.textContent.startsWith('Conflict')"
            " && [...card.querySelectorAll('button')].map((b) => b.textContent.trim() || b.getAttribute('aria-label')); })()");
        // A button without text is listed by its aria-label. The extra parentheses keep the macro
        // from splitting the list at its commas.
        EXPECT_EQ(foot, (nlohmann::json{"Context Explorer →", "Sync", "Reveal project in OS file manager"}))
            << page.text();
        ASSERT_TRUE(page.press("Resolve"));
        const std::string said = page.wait_for_text("Nothing left to resolve");
        EXPECT_NE(said.find("Nothing left to resolve in 'widgets': the local and cloud copies already match."), std::string::npos)
            << said;
        // Read only after the message has appeared, so the press has had its effect and a dialog
        // is not merely late.
        EXPECT_FALSE(page.dialog_open()) << page.dialog_text();
        EXPECT_EQ(session.accessibility_violations(), std::vector<std::string>{}) << theme;
        session.screenshot("window-dashboard-conflict-settled-" + theme);
    }

    // The next sync has nothing to carry: the link is gone from the next poll on.
    ASSERT_TRUE(page.press("Sync"));
    // The constant is a function body with its own return, which execute runs as it is; wait_until
    // takes an expression, so the body is wrapped in a function called on the spot.
    EXPECT_EQ(page.wait_until(std::string("!(() => {") + std::string(kResolveOffered) + "})()"), true);
    EXPECT_EQ(session.execute(std::string(kResolveOffered)), false);
}

}  // namespace
}  // namespace quillset
