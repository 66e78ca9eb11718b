// test-label: tray
#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/json/codec.hpp"
#include "core/common/time.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/app_metadata_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/standing_conflict_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "core/sync/sync_plan.hpp"
#include "desktop/assets/asset_table.hpp"
#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_status_notifier_watcher.hpp"
#include "testing/temp_dir.hpp"
#include "testing/test_peer_program.hpp"
#include "testing/window_page.hpp"
#include "testing/window_projects.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::eventually;
using testing::FakeStatusNotifierWatcher;
using MenuNode = FakeStatusNotifierWatcher::MenuNode;

// What the tray screen says beside the close setting, with a tray or without one.
constexpr std::string_view kNoTrayNote = "Where the desktop shows no system tray, closing the window quits Quillset.";

struct SeededProject {
    std::string name;
    int pending = 0;
    bool conflict = false;
    bool paused = false;
    std::optional<std::filesystem::path> folder{};  // a real folder the program watches; "/projects/<name>" otherwise
};

Database open_data_database(const std::filesystem::path& data_dir) {
    auto database = Database::open(data_dir / "quillset.db", SystemClock::instance());
    if (!database) throw std::runtime_error(database.error().message);
    return std::move(*database);
}

// Projects in creation order, written before the program starts.
void seed(const std::filesystem::path& data_dir, const std::vector<SeededProject>& projects,
          bool minimize_to_tray = true) {
    std::filesystem::create_directories(data_dir);
    Database database = open_data_database(data_dir);
    if (!database.migrate()) throw std::runtime_error("migrate");
    const Timestamp now = SystemClock::instance().now();
    if (!minimize_to_tray) {
        UserSettings settings;
        settings.minimize_to_tray_on_close = false;
        if (!AppMetadataRepository::save_user_settings(database.connection(), settings)) {
            throw std::runtime_error("settings");
        }
    }
    int index = 0;
    for (const SeededProject& seeded : projects) {
        auto project = Project::create(std::nullopt, seeded.folder ? seeded.folder->string() : "/projects/" + seeded.name,
                                       std::nullopt);
        if (!project) throw std::runtime_error("project");
        project->created_at = now.plus_seconds(++index - 100);
        if (seeded.paused) project->paused_until = Timestamp::max_value();
        auto& connection = database.connection();
        if (!ProjectRepository::insert(connection, *project)) throw std::runtime_error("insert");
        for (int i = 0; i < seeded.pending; ++i) {
            auto change = PendingChange::create(project->id, "f" + std::to_string(i) + ".md", ChangeType::Modify,
                                                std::string(64, 'a'));
            if (!change || !PendingQueueRepository::insert(connection, *change)) throw std::runtime_error("pending");
        }
        if (seeded.conflict) {
            // Edited here since the base, and a sync halted on it: the cloud's copy moved too.
            auto state = FileState::create(project->id, "AGENTS.md", std::string(64, 'b'), std::string(64, 'a'),
                                           std::string("v1"), std::nullopt);
            if (!state || !FileStateRepository::upsert(connection, *state)) throw std::runtime_error("state");
            const SyncConflict conflict{.relative_path = "AGENTS.md", .base_hash = std::string(64, 'a'),
                                        .local_hash = std::string(64, 'b'), .remote_hash = std::string(64, 'c'),
                                        .reason = ConflictKind::DivergentModifications,
                                        .message = "changed on both sides"};
            auto halt = SyncActivity::create(project->id, SyncActivityStatus::Conflict, "Sync halted",
                                             json::write_compact(std::vector<SyncConflict>{conflict}).value());
            if (!halt || !SyncActivityRepository::insert(connection, *halt)) throw std::runtime_error("halt");
            const StandingConflict stands{"AGENTS.md", json::write_compact(conflict).value(), now};
            if (!StandingConflictRepository::stand(connection, project->id, {stands})) throw std::runtime_error("stand");
        }
    }
}

std::vector<Project> stored_projects(const std::filesystem::path& data_dir) {
    Database database = open_data_database(data_dir);
    auto projects = ProjectRepository::list(database.connection());
    if (!projects) throw std::runtime_error(projects.error().message);
    return *projects;
}

// The menu as "label" lines, "(off)" after disabled ones, "--" for separators,
// a submenu's items indented below it.
std::vector<std::string> describe(const MenuNode& node, const std::string& indent = "") {
    std::vector<std::string> lines;
    for (const MenuNode& child : node.children) {
        lines.push_back(indent + (child.separator ? "--" : child.label + (child.enabled ? "" : " (off)")));
        for (std::string& line : describe(child, indent + "    ")) lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> menu_around(std::vector<std::string> head) {
    for (const char* line : {"Sync Now", "Sync to Remote", "Sync from Remote", "--", "Pause Sync",
                             "    15 minutes", "    1 hour", "    Until resumed", "    --", "    Resume Sync", "--",
                             "Open Quillset", "Settings", "--", "Quit"}) {
        head.emplace_back(line);
    }
    return head;
}

int node_id(const MenuNode& node, const std::string& label) {
    for (const MenuNode& child : node.children) {
        if (child.label == label) return child.id;
        if (int found = node_id(child, label); found != 0) return found;
    }
    return 0;
}

// The program with a tray host on its bus and the given projects.
struct TraySession {
    explicit TraySession(std::vector<SeededProject> projects, bool minimize_to_tray = true) {
        // The shell's INFO lines are recorded only when asked for.
        session.emplace(DesktopSession::Options{.env = {{"QUILLSET_LOG", "quillset::tray=info"}},
                                                .before_start = [&](DesktopSession& started) {
                                                    seed(started.data_dir(), projects, minimize_to_tray);
                                                    watcher.emplace(started.bus_address());
                                                }});
        auto registered = watcher->wait_for_item(60s);
        if (!registered) throw std::runtime_error("the tray never registered with the watcher");
        item = *registered;
    }

    MenuNode menu() { return watcher->menu(item); }
    void click(const std::string& label) {
        const int id = node_id(menu(), label);
        if (id == 0) throw std::runtime_error("no menu item " + label);
        watcher->click(item, id);
    }

    std::optional<FakeStatusNotifierWatcher> watcher;
    std::optional<DesktopSession> session;
    FakeStatusNotifierWatcher::Item item;
};

TEST(TrayMenu, NoProjectsLeaveOnlyTheStatusBlockBeforeTheActions) {
    TraySession tray({});
    EXPECT_EQ(describe(tray.menu()), menu_around({"Quillset \u2022 No projects tracked (off)", "--"}));
}

TEST(TrayMenu, EveryProjectPausedShowsPausedEvenOverAConflict) {
    TraySession tray({{"alpha", 0, true, true}, {"bravo", 3, false, true}, {"charlie", 0, false, true}});
    EXPECT_EQ(describe(tray.menu()),
              menu_around({"Quillset \u2022 ! 1 conflict detected (off)", "--", "  alpha (\u23F8 Paused) (off)",
                           "  bravo (\u23F8 Paused) (off)", "  charlie (\u23F8 Paused) (off)", "--"}));
}

// The program with seven projects, the five oldest shown.
class TrayWithProjects : public ::testing::Test {
protected:
    static void SetUpTestSuite() { tray_ = started(); }
    static void TearDownTestSuite() {
        delete tray_;
        tray_ = nullptr;
    }
    // A case that quit the program leaves the next one a fresh start.
    void SetUp() override {
        if (!session().exit_code(0ms)) return;
        delete tray_;
        tray_ = started();
    }
    static TraySession* started() {
        return new TraySession({{"alpha", 0, true}, {"bravo", 3}, {"charlie"}, {"delta"}, {"echo"}, {"foxtrot", 2},
                                {"golf"}});
    }
    static DesktopSession& session() { return *tray_->session; }
    static std::vector<Project> projects() { return stored_projects(session().data_dir()); }
    static TraySession* tray_;
};

TraySession* TrayWithProjects::tray_ = nullptr;

constexpr const char* kHeader = "Quillset \u2022 ! 1 conflict detected (off)";

TEST_F(TrayWithProjects, TheIndicatorShowsTheStartUpSnapshotAndTheLogo) {
    EXPECT_EQ(describe(tray_->menu()),
              menu_around({kHeader, "--", "  alpha (! Conflict) (off)", "  bravo (\u2191 3 pending) (off)",
                           "  charlie (\u2713 Synced) (off)", "  delta (\u2713 Synced) (off)",
                           "  echo (\u2713 Synced) (off)", "--"}));
    EXPECT_EQ(tray_->watcher->item_property(tray_->item, "Id"), "quillset-tray");
    EXPECT_EQ(tray_->watcher->item_property(tray_->item, "Title"), "Quillset \u2014 AI Context Sync");
    const std::filesystem::path icon = std::filesystem::path(tray_->watcher->item_property(tray_->item, "IconThemePath")) /
                                       (tray_->watcher->item_property(tray_->item, "IconName") + ".png");
    std::ifstream in(icon, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, lookup_asset(embedded_assets(), "/quillset-logo.png")->bytes) << icon;
    EXPECT_TRUE(icon.string().starts_with(session().home().string())) << "under XDG_RUNTIME_DIR: " << icon;

    const auto state = session().invoke("get_tray_menu_state");
    ASSERT_TRUE(state.ok) << state.value.dump();
    EXPECT_EQ(state.value.at("statusLabel"), "! 1 conflict detected");
    EXPECT_EQ(state.value.at("projectCount"), 7);
    EXPECT_EQ(state.value.at("totalPendingChanges"), 5);
    EXPECT_EQ(state.value.at("projects").at(1).at("pendingChangesCount"), 3);
}

TEST_F(TrayWithProjects, PauseItemsPauseEveryProjectAndResumeClearsThem) {
    auto paused_until_all = [](std::optional<Timestamp> low, std::optional<Timestamp> high) {
        for (const Project& project : projects()) {
            if (project.paused_until.has_value() != low.has_value()) return false;
            if (low && (*project.paused_until < *low || *project.paused_until > *high)) return false;
        }
        return true;
    };
    const Timestamp before = SystemClock::instance().now();
    tray_->click("15 minutes");
    ASSERT_TRUE(eventually([&] {
        return paused_until_all(before.plus_seconds(900), SystemClock::instance().now().plus_seconds(900));
    }));
    EXPECT_EQ(session().invoke("get_tray_menu_state").value.at("isPaused"), true);

    tray_->click("Until resumed");
    ASSERT_TRUE(eventually([&] { return paused_until_all(Timestamp::max_value(), Timestamp::max_value()); }));

    tray_->click("Resume Sync");
    ASSERT_TRUE(eventually([&] { return paused_until_all(std::nullopt, std::nullopt); }));
    EXPECT_EQ(session().invoke("get_tray_menu_state").value.at("isPaused"), false);
    // Built once: the header keeps the label of start-up.
    EXPECT_EQ(describe(tray_->menu()).front(), kHeader);
}

TEST_F(TrayWithProjects, ShortcutAndTrayActionCommands) {
    const std::string id = projects().front().id;
    const Timestamp before = SystemClock::instance().now();
    const auto paused = session().invoke("execute_shortcut_action", {{"actionId", "sync.toggle_pause"}, {"projectId", id}});
    ASSERT_TRUE(paused.ok) << paused.value.dump();
    EXPECT_EQ(paused.value, nlohmann::json({{"actionId", "sync.toggle_pause"},
                                            {"success", true},
                                            {"message", "Dispatched shortcut action 'Toggle Sync Pause'"},
                                            {"data", nullptr}}));
    const Timestamp until = *projects().front().paused_until;
    EXPECT_GE(until, before.plus_seconds(3600));
    EXPECT_LE(until, SystemClock::instance().now().plus_seconds(3600));
    EXPECT_TRUE(session().invoke("execute_shortcut_action", {{"actionId", "sync.toggle_pause"}, {"projectId", id}}).ok);
    EXPECT_FALSE(projects().front().paused_until.has_value());

    // Without a project the toggle only confirms the action.
    const auto no_project = session().invoke("execute_shortcut_action", {{"actionId", "sync.toggle_pause"}});
    ASSERT_TRUE(no_project.ok) << no_project.value.dump();
    for (const Project& project : projects()) EXPECT_FALSE(project.paused_until.has_value()) << project.id;

    const auto unknown = session().invoke("execute_shortcut_action", {{"actionId", "Sync.now"}});
    EXPECT_FALSE(unknown.ok);
    EXPECT_EQ(unknown.value.at("code"), "NOT_FOUND");
    EXPECT_EQ(unknown.value.at("message"), "Unknown shortcut action 'Sync.now'");
    const auto missing = session().invoke("execute_shortcut_action",
                                          {{"actionId", "sync.toggle_pause"}, {"projectId", "no-such-project"}});
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value.at("code"), "NOT_FOUND");

    const auto now_action = session().invoke("execute_shortcut_action", {{"actionId", "sync.now"}});
    ASSERT_TRUE(now_action.ok);
    EXPECT_EQ(now_action.value.at("message"), "Dispatched shortcut action 'Sync Now'");
    {
        Database database = open_data_database(session().data_dir());
        // Only the seeded halt: nothing was synchronized.
        EXPECT_EQ(SyncActivityRepository::list_recent(database.connection(), 100)->size(), 1u);
    }

    const Timestamp hour_from = SystemClock::instance().now().plus_seconds(3600);
    const auto tray_pause = session().invoke("execute_tray_action", {{"action", "pause_sync"}, {"durationSecs", 3600}});
    ASSERT_TRUE(tray_pause.ok) << tray_pause.value.dump();
    EXPECT_EQ(tray_pause.value, nlohmann::json({{"action", "pause_sync"},
                                                {"success", true},
                                                {"message", "Sync paused"},
                                                {"data", nullptr}}));
    const Timestamp hour_to = SystemClock::instance().now().plus_seconds(3600);
    for (const Project& project : projects()) {
        ASSERT_TRUE(project.paused_until.has_value());
        EXPECT_GE(*project.paused_until, hour_from);
        EXPECT_LE(*project.paused_until, hour_to);
    }
    const auto no_such = session().invoke("execute_tray_action", {{"action", "sync_now"}, {"projectId", "nope"}});
    EXPECT_FALSE(no_such.ok);
    EXPECT_EQ(no_such.value.at("message"), "Project not found with ID 'nope'");
    const auto wrong = session().invoke("execute_tray_action", {{"action", "Pause_sync"}});
    EXPECT_EQ(wrong.value.at("success"), false);
    EXPECT_EQ(wrong.value.at("message"), "Unknown tray action 'Pause_sync'");
    EXPECT_TRUE(session().invoke("execute_tray_action", {{"action", "resume_sync"}}).ok);
}

TEST_F(TrayWithProjects, SettingsAndTheMiddleClickBringTheWindowBack) {
    // Listening once the shell has the subscription: a navigation sent before reaches only the page's own listener.
    ASSERT_EQ(session().execute_async("const done = arguments[0]; window.__navigated = [];"
                                      "window.__QUILLSET_BRIDGE__.listen('navigate-view', (e) => window.__navigated.push(e.payload ?? e))"
                                      "  .then(() => done(true), () => done(false));"),
              true);
    ASSERT_TRUE(session().invoke("hide_main_window").ok);
    ASSERT_TRUE(eventually([] { return !session().window_mapped(); }));
    tray_->click("Settings");
    EXPECT_TRUE(eventually([] { return session().window_mapped(); }));
    EXPECT_TRUE(eventually([] { return session().execute("return window.__navigated;") == nlohmann::json({"settings"}); }))
        << session().execute("return window.__navigated;");

    tray_->watcher->secondary_activate(tray_->item);
    EXPECT_TRUE(eventually([] { return !session().window_mapped(); }));
    tray_->watcher->secondary_activate(tray_->item);
    EXPECT_TRUE(eventually([] { return session().window_mapped(); }));
}

TEST_F(TrayWithProjects, ClosingHidesToTheTrayAndQuitEndsWithZero) {
    testing::WindowPage page(session());
    ASSERT_TRUE(page.open_tab("desktop", "System Tray & Desktop Notifications"));
    EXPECT_NE(page.wait_for_text(std::string(kNoTrayNote)).find(kNoTrayNote), std::string::npos) << page.text();
    session().request_close();
    EXPECT_TRUE(eventually([] { return !session().window_mapped(); }));
    EXPECT_FALSE(session().exit_code(1s).has_value());
    tray_->click("Quit");
    EXPECT_EQ(session().exit_code(30s), 0);
    EXPECT_NE(session().log_text().find("Native system tray initialized successfully"), std::string::npos)
        << session().log_text();
}

// Picked while the page is still starting (before it exists, or before it
// listens), the tray's "Settings" opens the Settings screen once the page is up.
TEST(TrayStartUp, SettingsPickedWhileThePageStartsOpensItsScreen) {
    std::optional<FakeStatusNotifierWatcher> watcher;
    std::jthread picker;
    DesktopSession session(DesktopSession::Options{.before_start = [&](DesktopSession& started) {
        watcher.emplace(started.bus_address());
        picker = std::jthread([&] {
            const auto item = watcher->wait_for_item(60s);
            if (item) watcher->click(*item, node_id(watcher->menu(*item), "Settings"));
        });
    }});
    picker.join();
    testing::WindowPage page(session);
    const std::string seen = page.wait_for_text("Application Settings");
    EXPECT_NE(seen.find("Application Settings"), std::string::npos) << seen;
}

// The watcher holds a save for half a second before it queues it; a Quit in that
// window must still queue it on the way out.
TEST(TrayQuit, AChangeSavedJustBeforeQuitIsQueued) {
    const testing::TempDir temp;
    const std::filesystem::path folder = temp.path();
    std::ofstream(folder / "AGENTS.md") << "# Agents\n";
    TraySession tray({{.name = "watched", .folder = folder}});
    const std::string project_id = stored_projects(tray.session->data_dir()).front().id;
    ASSERT_TRUE(eventually([&] {
        return tray.session->invoke("get_watcher_health").value.value("watchedProjectsCount", 0) == 1;
    }));

    std::ofstream(folder / "CLAUDE.md") << "saved a moment before quitting\n";
    tray.click("Quit");
    EXPECT_EQ(tray.session->exit_code(30s), 0);

    Database database = open_data_database(tray.session->data_dir());
    auto queued = PendingQueueRepository::list_for_project(database.connection(), project_id);
    ASSERT_TRUE(queued.has_value()) << queued.error().message;
    std::vector<std::string> paths;
    for (const PendingChange& change : *queued) paths.push_back(change.relative_path);
    EXPECT_NE(std::ranges::find(paths, "CLAUDE.md"), paths.end()) << ::testing::PrintToString(paths);
}

// The tray's state of one project, as the command gives it: aggregate state, label, conflicts, the entry's state.
nlohmann::json tray_summary(DesktopSession& session) {
    const auto state = session.invoke("get_tray_menu_state");
    if (!state.ok) return state.value;
    return {state.value.at("aggregateState"), state.value.at("statusLabel"), state.value.at("totalConflicts"),
            state.value.at("projects").at(0).at("state")};
}

// This installation and another on one storage folder: an ordinary edit here
// is a pending change; the same file changed on both sides, with a sync halted
// on it, is a conflict until it is resolved.
TEST(TrayState, OneLocalEditIsPendingAndOnlyAHaltedConflictIsAConflict) {
    const testing::TempDir folders;
    const std::filesystem::path project = folders.path() / "widgets";
    const std::filesystem::path store = folders.path() / "store";
    testing::write_git_project(project, "acme/widgets");
    std::ofstream(project / "AGENTS.md") << "# Agents\n";
    DesktopSession session;
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    const std::string id = testing::register_on_icloud_store(session, store, {project}).at(0);
    const auto sync = [&] { return session.invoke("sync_project_to_remote", {{"projectId", id}}); };
    const auto first = sync();
    ASSERT_TRUE(first.ok && first.value.at("status") == "success") << first.value.dump();
    const nlohmann::json synced{"synced", "\u25CF All Synced", 0, "synced"};
    ASSERT_TRUE(eventually([&] { return tray_summary(session) == synced; })) << tray_summary(session);

    std::ofstream(project / "AGENTS.md") << "# Agents\n\nEdited here.\n";
    const nlohmann::json pending{"pending", "\u2191 1 pending change", 0, "pending"};
    EXPECT_TRUE(eventually([&] { return tray_summary(session) == pending; })) << tray_summary(session);

    // The other installation changes the same file before this one syncs.
    testing::TestPeerProgram peer(store, "github.com/acme/widgets");
    ASSERT_EQ(peer.sync().at("status"), "success");
    peer.write("AGENTS.md", "# Agents\n\nEdited on the other machine.\n");
    ASSERT_EQ(peer.sync().at("status"), "success");
    EXPECT_EQ(tray_summary(session), pending) << "a cloud change no sync has met yet";
    const auto halted = sync();
    ASSERT_TRUE(halted.ok && halted.value.at("status") == "conflict") << halted.value.dump();
    EXPECT_EQ(tray_summary(session), (nlohmann::json{"conflict", "! 1 conflict detected", 1, "conflict"}));

    const auto resolved = session.invoke(
        "resolve_project_conflict", {{"projectId", id}, {"relativePath", "AGENTS.md"}, {"choice", {{"type", "keep_local"}}}});
    ASSERT_TRUE(resolved.ok) << resolved.value.dump();
    EXPECT_TRUE(eventually([&] { return tray_summary(session).at(0) != "conflict"; })) << tray_summary(session);
}

TEST(TrayClose, WithTheSettingOffClosingEndsTheProgramThoughATrayIsShown) {
    TraySession tray({}, false);
    tray.session->request_close();
    EXPECT_EQ(tray.session->exit_code(30s), 0);
}

TEST(TrayAbsent, WithoutAWatcherClosingEndsTheProgramAndSaysWhy) {
    DesktopSession session;
    // The setting is on, as on a fresh installation: the screen tells that closing quits all the same.
    testing::WindowPage page(session);
    ASSERT_TRUE(page.open_tab("desktop", "System Tray & Desktop Notifications"));
    EXPECT_NE(page.wait_for_text(std::string(kNoTrayNote)).find(kNoTrayNote), std::string::npos) << page.text();
    session.request_close();
    EXPECT_EQ(session.exit_code(30s), 0);
    EXPECT_NE(session.log_text().find("System tray unavailable on this desktop environment, falling back to windowed "
                                      "mode: "),
              std::string::npos)
        << session.log_text();
}

}  // namespace
}  // namespace quillset
