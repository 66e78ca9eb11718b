// test-label: ui-window
// The scheduler's own syncs of a project registered in the real window with
// the 15-minute interval, over an iCloud-style folder a peer installation shares.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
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

// The same text is expected later in the store, in the peer and in the restored file, so those
// checks compare content and not just that a file exists.
constexpr std::string_view kRules = "# Agents\n\nKeep answers short.\n";

TEST(ScheduledSyncWindowTest, AFileDeletedAfterTheFirstScheduledSyncWaitsForTheIntervalAndRestoreBringsItBack) {
    testing::TempDir folders;
    const fs::path project = folders / "widgets";
    const fs::path store = folders / "store";
    const fs::path stored_rules = store / "projects/github.com/acme/widgets/AGENTS.md";
    testing::write_test_file(project / ".git/config", "[remote \"origin\"]\n\turl = git@github.com:acme/widgets.git\n");
    testing::write_test_file(project / "AGENTS.md", kRules);
    testing::write_test_file(project / ".agents/instructions.md", "Use the house style.\n");

    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}});
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    // The store is connected by a direct command, behind the page's back, so the page is reloaded
    // afterwards to start again with the connection in place.
    const auto connection = session.invoke("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    ASSERT_TRUE(connection.ok) << connection.value.dump();
    ASSERT_TRUE(page.reload());
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");

    // Tracked through the Projects form with its first choice, the 15-minute interval.
    ASSERT_EQ(session.execute("return document.querySelector('[aria-label=\"Sync policy\"]').value;"), "15m");
    ASSERT_TRUE(page.type("[aria-label=\"Project directory path\"]", project.native()));
    ASSERT_TRUE(page.press("+ Track Project"));
    DesktopSession::Answer projects;
    // The button press does not wait for the registration, so the list is polled. The last answer
    // lives outside the lambda so that a timeout can print it.
    ASSERT_TRUE(testing::eventually([&] {
        projects = session.invoke("list_projects");
        return projects.ok && projects.value.size() == 1;
    })) << projects.value.dump();
    // The form's "15m" has to arrive as 15 * 60 = 900 seconds.
    EXPECT_EQ(projects.value[0].at("syncPolicy"), (nlohmann::json{{"type", "interval"}, {"seconds", 900}}));
    const std::string project_id = projects.value[0].at("id").get<std::string>();

    // The scheduler's first sync runs at once, with no button pressed.
    ASSERT_TRUE(testing::eventually([&] { return fs::exists(stored_rules); }, 20s));
    // The peer starts only once the stored file exists, so its first sync has something to fetch.
    testing::TestPeerProgram peer(store, "github.com/acme/widgets");
    ASSERT_EQ(peer.sync().at("status"), "success");
    ASSERT_EQ(peer.read("AGENTS.md"), std::string(kRules));

    // Deleted by accident: queued by the watcher, yet the store keeps the file
    // until the interval has passed.
    fs::remove(project / "AGENTS.md");
    // The check inside is an EXPECT because an ASSERT returns without a value, which a lambda
    // returning a list cannot do.
    const auto pending_paths = [&] {
        const auto listed = session.invoke("list_pending_changes", {{"projectId", project_id}});
        EXPECT_TRUE(listed.ok) << listed.value.dump();
        std::vector<std::string> paths;
        for (const auto& change : listed.value) paths.push_back(change.at("relativePath").get<std::string>());
        return paths;
    };
    // Waiting for the queued deletion first makes the pause below meaningful: without it the ten
    // seconds could pass before the watcher had noticed anything. The exact list also shows that
    // nothing else is queued.
    ASSERT_TRUE(testing::eventually([&] { return pending_paths() == std::vector<std::string>{"AGENTS.md"}; }));
    // Ten seconds is far short of the 900 second interval, so a deletion that reached the store by
    // now would not have waited for it.
    std::this_thread::sleep_for(10s);
    ASSERT_TRUE(fs::exists(stored_rules));
    EXPECT_EQ(testing::read_file(stored_rules), kRules);
    EXPECT_FALSE(fs::exists(project / "AGENTS.md"));

    // Restore Context brings it back from the store, and the next sync keeps it there.
    ASSERT_TRUE(page.press("Restore Context"));
    // The dialog has to name the missing file before the restore is confirmed.
    ASSERT_TRUE(testing::eventually([&] { return page.dialog_text().find("AGENTS.md") != std::string::npos; }))
        << page.dialog_text();
    ASSERT_TRUE(page.press("Restore Context Now", true));
    const auto restored = page.wait_for_text("Restore completed successfully");
    ASSERT_NE(restored.find("Restore completed successfully"), std::string::npos) << restored;
    EXPECT_EQ(testing::read_file(project / "AGENTS.md"), kRules);
    EXPECT_TRUE(pending_paths().empty());

    // Any earlier check mark has to be gone first. Otherwise the wait after the press could match
    // an old message instead of the result of this sync.
    ASSERT_TRUE(testing::eventually([&] { return page.text().find("✓") == std::string::npos; }, 15s)) << page.text();
    ASSERT_TRUE(page.press("Sync to Remote"));
    const auto synced = page.wait_for_text("✓ Project is up to date");
    ASSERT_NE(synced.find("✓ Project is up to date"), std::string::npos) << synced;
    EXPECT_EQ(testing::read_file(stored_rules), kRules);
    EXPECT_EQ(testing::read_file(project / "AGENTS.md"), kRules);
    // The peer syncs once more to show that the deletion did not travel through the store to
    // another installation.
    ASSERT_EQ(peer.sync().at("status"), "success");
    EXPECT_EQ(peer.read("AGENTS.md"), std::string(kRules));
}

}  // namespace
}  // namespace quillset
