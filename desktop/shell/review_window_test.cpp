// test-label: ui-window
// The Dashboard's review of files another installation deleted, in the real
// window: "Review →" opens the reconciliation dialog with them, applying it
// deletes them here as backups, and the result says where the backups are.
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
#include "testing/window_projects.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

const std::vector<std::string> kPeerDeleted{".agents/d1.md", ".agents/d2.md", ".agents/d3.md",
                                        ".agents/d4.md", ".agents/d5.md", ".agents/d6.md"};

std::string deleted_text(const std::string& path) { return "text of " + path + "\n"; }

// The paths the open dialog lists, in order.
nlohmann::json dialog_paths(DesktopSession& session) {
    return session.execute(
        "return [...document.querySelectorAll('[role=\"dialog\"] li .qs-mono, [role=\"dialog\"] li.qs-mono')]"
        ".map((e) => e.textContent);");
}

// The dialog's primary button: its text and whether it is drawn as a danger.
nlohmann::json apply_button(DesktopSession& session) {
    return session.execute(
        "const b = [...document.querySelectorAll('[role=\"dialog\"] button')].find((e) => e.textContent.startsWith('Apply'));"
        "return b ? {text: b.textContent.trim(), danger: b.classList.contains('btn-danger'),"
        "            trash: !!b.querySelector('svg[class*=\"lucide-trash\"]')} : null;");
}

class ReviewWindowTest : public ::testing::Test {
protected:
    ReviewWindowTest() : session_(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}}), page_(session_) {
        testing::write_git_project(project_, "acme/widgets");
        testing::write_test_file(project_ / "AGENTS.md", "# Agents\n");
        for (const std::string& path : kPeerDeleted) testing::write_test_file(project_ / path, deleted_text(path));
    }

    // Registered under prompt_always and synced; the peer then deletes the six
    // files, and a sync of this installation stops for their review.
    void halt_for_review_of_the_peers_deletions() {
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        project_id_ = testing::register_on_icloud_store(session_, store_, {project_}).at(0);
        ASSERT_TRUE(session_.invoke("set_project_ingest_policy", {{"projectId", project_id_}, {"ingestPolicy", "prompt_always"}}).ok);
        const auto first = session_.invoke("sync_project_to_remote", {{"projectId", project_id_}});
        ASSERT_TRUE(first.ok && first.value.at("status") == "success") << first.value.dump();

        testing::TestPeerProgram peer(store_, "github.com/acme/widgets");
        ASSERT_EQ(peer.sync().at("status"), "success");
        for (const std::string& path : kPeerDeleted) peer.remove(path);
        ASSERT_EQ(peer.sync().at("status"), "success");
        const auto halted = session_.invoke("sync_project_to_remote", {{"projectId", project_id_}});
        ASSERT_TRUE(halted.ok) << halted.value.dump();
        ASSERT_NE(halted.value.at("message").get<std::string>().find("awaiting user review"), std::string::npos)
            << halted.value.dump();
    }

    // The Dashboard in `theme`, with the review's dialog opened from the activity.
    void open_review_from_the_dashboard(const std::string& theme) {
        ASSERT_TRUE(page_.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session_.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page_.open_tab("dashboard", "Developer Context Dashboard"));
        ASSERT_TRUE(page_.press("Review →"));
        ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("Files Affected (6 files)") != std::string::npos; }))
            << page_.text();
        EXPECT_EQ(dialog_paths(session_), nlohmann::json(kPeerDeleted));
        // Every row and the chosen way agree: each file is deleted here, kept as a backup.
        EXPECT_EQ(session_.execute("return [...document.querySelectorAll('[role=\"dialog\"] li > .qs-badge')]"
                                   ".map((e) => e.textContent);"),
                  nlohmann::json(std::vector<std::string>(kPeerDeleted.size(), "Delete Locally (Backup)")));
        EXPECT_NE(page_.dialog_text().find("Deletes the files deleted in cloud storage from local disk too"), std::string::npos)
            << page_.dialog_text();
        EXPECT_EQ(apply_button(session_), (nlohmann::json{{"text", "Apply (6 Deletions)"}, {"danger", true}, {"trash", true}}));
        EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{}) << theme;
        session_.screenshot("window-dashboard-review-deletions-" + theme);
    }

    testing::TempDir folders_;
    fs::path project_ = folders_ / "widgets";
    fs::path store_ = folders_ / "store";
    std::string project_id_;
    DesktopSession session_;
    WindowPage page_;
};

TEST_F(ReviewWindowTest, ReviewOnTheDashboardOpensTheSixDeletionsWhoseApplyNamesTheBackups) {
    ASSERT_NO_FATAL_FAILURE(halt_for_review_of_the_peers_deletions());

    // Looked at in one theme and put aside; the review waits for the other.
    ASSERT_NO_FATAL_FAILURE(open_review_from_the_dashboard("light"));
    ASSERT_TRUE(page_.press("Decide Later / Dismiss", true));
    ASSERT_TRUE(testing::eventually([&] { return !page_.dialog_open(); }));
    for (const std::string& path : kPeerDeleted) EXPECT_EQ(testing::read_file(project_ / path), deleted_text(path)) << path;

    ASSERT_NO_FATAL_FAILURE(open_review_from_the_dashboard("dark"));
    ASSERT_TRUE(page_.press("Apply (6 Deletions)", true));
    ASSERT_TRUE(testing::eventually([&] { return page_.dialog_text().find("Confirm & Delete Locally") != std::string::npos; }))
        << page_.dialog_text();
    EXPECT_EQ(dialog_paths(session_), nlohmann::json(kPeerDeleted));
    EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{});
    session_.screenshot("window-dashboard-review-confirm-dark");
    ASSERT_TRUE(page_.press("Confirm & Delete Locally", true));

    const std::string said = page_.wait_for_text("Backups kept beside them:");
    const auto at = said.find("Backups kept beside them: ");
    ASSERT_NE(at, std::string::npos) << said;
    EXPECT_NE(said.find("Deleted 6 files from local disk that were deleted in cloud storage."), std::string::npos) << said;
    // Each backup it names is where it says, with the file's text; the files themselves are gone.
    for (const std::string& path : kPeerDeleted) {
        EXPECT_FALSE(fs::exists(project_ / path)) << path;
        const auto named = said.find(path + ".bak.", at);
        ASSERT_NE(named, std::string::npos) << path << " in " << said;
        const std::string backup = said.substr(named, said.find_first_of(",.\n", named + path.size() + 5) - named);
        EXPECT_EQ(testing::read_file(project_ / backup), deleted_text(path)) << backup;
    }
    EXPECT_EQ(session_.accessibility_violations(), std::vector<std::string>{});
    session_.screenshot("window-dashboard-review-applied-dark");

    // Settled: the next poll of the activity offers the link no more.
    EXPECT_EQ(page_.wait_until("![...document.querySelectorAll('button')].some((b) => b.textContent.trim() === 'Review →')"), true);
}

}  // namespace
}  // namespace quillset
