// test-label: ui-window
#include <fstream>
#include <iterator>
#include <thread>

#include <gtest/gtest.h>

#include "testing/child_process.hpp"
#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;

// Compared as a whole with the header the page is served with, so any change to the served policy,
// even in spacing or order, has to be made here too.
constexpr std::string_view kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
    "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

using testing::read_file;

// What the page shows of the theme: the rendered one and the system's preference.
nlohmann::json theme_of(DesktopSession& session) {
    // The two values can differ: a stored theme may be applied against the system's preference, as
    // the restart case shows.
    return session.execute(
        "return {applied: document.documentElement.getAttribute('data-theme'),"
        " systemDark: window.matchMedia('(prefers-color-scheme: dark)').matches};");
}

// One light session shared by the cases that do not restart the program.
// The program runs against the fake GitHub, as screens that sign in will.
class WindowTest : public testing::SharedDesktopSession {
protected:
    static void SetUpTestSuite() {
        // The fake has to exist before the program starts, because the program's arguments come
        // from it.
        github_ = std::make_unique<testing::FakeGitHubProgram>();
        start({.program_args = github_->program_args(), .env = {{"GTK_THEME", "Adwaita"}}});
    }
    static void TearDownTestSuite() {
        // The session ends first and the fake after it, so the program does not lose its server
        // while it is still running.
        SharedDesktopSession::TearDownTestSuite();
        github_.reset();
    }
    static inline std::unique_ptr<testing::FakeGitHubProgram> github_;
};

TEST_F(WindowTest, TheWindowOpensAt1080By720AndNeverShrinksBelow800By600) {
    EXPECT_EQ(session_->window_size(), std::make_pair(1080, 720));
    session_->request_window_size(600, 400);
    // The window manager answers a resize later, and a limit that holds produces no change to wait
    // for, so the case sleeps for a fixed time before measuring.
    std::this_thread::sleep_for(500ms);
    const auto [width, height] = session_->window_size();
    EXPECT_GE(width, 800);
    EXPECT_GE(height, 600);
    // Restores the size for the cases that share this window.
    session_->request_window_size(1080, 720);
}

// Covers the first screen, the light theme, the served policy, and that policy's effect on scripts
// added to the page.
TEST_F(WindowTest, ThePageBootsToProjectsInASecureContextUnderItsPolicy) {
    EXPECT_EQ(session_->wait_for_screen(30s), "AI Context Workspace");
    EXPECT_EQ(session_->execute("return window.isSecureContext;"), true);
    EXPECT_EQ(theme_of(*session_), (nlohmann::json{{"applied", "light"}, {"systemDark", false}}));
    session_->screenshot("shell-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});

    // Finishes with the header or with the error's text, so a failed fetch shows its reason in the
    // comparison.
    const auto policy = session_->execute_async(
        "const done = arguments[0];"
        "fetch('/index.html').then(r => done(r.headers.get('Content-Security-Policy')), e => done(String(e)));");
    EXPECT_EQ(policy, kPolicy);
    // A script that got into the page does not run.
    const auto ran = session_->execute_async(R"js(
        const done = arguments[0];
        window.__injected = false;
        const script = document.createElement('script');
        script.textContent = 'window.__injected = true;';
        document.body.appendChild(script);
        const handler = document.createElement('img');
        handler.setAttribute('src', 'data:,');
        handler.setAttribute('onerror', 'window.__injected = true;');
        document.body.appendChild(handler);
        setTimeout(() => done(window.__injected), 300);)js");
    // Both the inline script and the inline onerror handler need 'unsafe-inline', which script-src
    // does not grant. The image's data URL is allowed by img-src but holds no picture, so it fails
    // to load and would call the handler. The 300 ms leave time for that.
    EXPECT_EQ(ran, false);
}

// The first half asks for a window command the page has not been granted; the second half emits
// events by hand to test the subscription alone.
TEST_F(WindowTest, BuiltInCommandsRunOnlyAsGrantedAndEventsFlowThroughListen) {
    const auto closed = session_->invoke("plugin:window|close");
    EXPECT_FALSE(closed.ok);
    EXPECT_TRUE(closed.value.get<std::string>().starts_with("plugin:window|close not allowed")) << closed.value;
    // The refusal must also have had no effect, so the window still has to be on screen.
    EXPECT_TRUE(session_->window_mapped());

    // A subscription reaches the page's handler until it is released.
    const auto received = session_->execute_async(R"js(
        const done = arguments[0];
        const bridge = window.__QUILLSET_BRIDGE__;
        const seen = [];
        bridge.listen('probe-event', (payload) => seen.push(payload)).then((release) => {
          bridge.__emit('probe-event', 1);
          release();
          bridge.__emit('probe-event', 2);
          done(seen);
        }, (error) => done(String(error)));)js");
    // Only 1 was emitted while the subscription was held; 2 came after the release and must be
    // absent.
    EXPECT_EQ(received, nlohmann::json::array({1}));
}

// Goes from an empty project list to a registered folder, then checks that a write in it reaches
// the page while it listens and no longer does after the release.
TEST_F(WindowTest, ProjectsAnswerThroughTheBridgeAndAWatchedWriteReachesContextChanged) {
    const auto listed = session_->invoke("list_projects");
    ASSERT_TRUE(listed.ok) << listed.value.dump();
    EXPECT_EQ(listed.value, nlohmann::json::array());
    const auto removed = session_->invoke("remove_project", {{"id", "no-such-project"}});
    EXPECT_FALSE(removed.ok);
    // Failures cross the bridge as an object with a code and a message, which is compared whole.
    EXPECT_EQ(removed.value,
              (nlohmann::json{{"code", "NOT_FOUND"}, {"message", "Project not found with ID 'no-such-project'"}}));

    const fs::path folder = session_->home() / "projects" / "alpha";
    fs::create_directories(folder);
    const auto registered = session_->invoke(
        "register_project", {{"localPath", folder.string()}, {"storageConnectionId", nullptr}, {"syncPolicy", nullptr}});
    ASSERT_TRUE(registered.ok) << registered.value.dump();
    // The subscription is confirmed before the file is written, so the event cannot be missed. The
    // release function is kept on the window for a later script.
    ASSERT_EQ(session_->execute_async(R"js(
        const done = arguments[0];
        window.__contextChanged = [];
        window.__QUILLSET_BRIDGE__.listen('context-changed', (payload) => window.__contextChanged.push(payload))
          .then((release) => { window.__releaseContextChanged = release; done(true); }, (e) => done(String(e)));)js"),
              true);
    const auto changed = [&] { return session_->execute("return window.__contextChanged;"); };

    std::ofstream(folder / "AGENTS.md") << "# Agents\n";
    // How soon it arrives is the watcher benchmark's to measure; here only that it does.
    EXPECT_TRUE(testing::eventually([&] { return !changed().empty(); }));
    // One write must give one event with the payload null, not several.
    EXPECT_EQ(changed(), nlohmann::json::array({nullptr}));

    session_->execute("window.__releaseContextChanged();");
    std::ofstream(folder / "CLAUDE.md") << "# Claude\n";
    // Longer than the pump's hold of one second, so an event for this second write would have had
    // time to arrive.
    std::this_thread::sleep_for(2500ms);
    EXPECT_EQ(changed(), nlohmann::json::array({nullptr}));
}

TEST_F(WindowTest, AnHttpsLinkGoesToTheDefaultBrowserAndThePageStays) {
    // Remembered so the case can prove that the link did not navigate the window.
    const std::string before = session_->url();
    session_->execute(
        "const link = document.createElement('a'); link.id = 'outside-link'; link.textContent = 'Docs';"
        "link.href = 'https://example.org/quillset/docs?x=1'; document.body.prepend(link);");
    session_->click("#outside-link");
    EXPECT_TRUE(testing::eventually([&] { return !session_->opened_urls().empty(); }));
    // The full address must arrive once, with its query intact.
    EXPECT_EQ(session_->opened_urls(), std::vector<std::string>({"https://example.org/quillset/docs?x=1"}));
    EXPECT_EQ(session_->url(), before);
    // The page is shared with other cases, so the added link is taken out again.
    session_->execute("document.getElementById('outside-link').remove();");
}

TEST_F(WindowTest, AFileThePageMakesIsSavedBesideNotOverAnExistingOne) {
    // Takes the name the download will ask for, which forces the program to choose another.
    std::ofstream(session_->download_dir() / "notes.txt") << "kept";
    const std::string before = session_->url();
    session_->execute(
        "const link = document.createElement('a'); link.id = 'save-link'; link.textContent = 'Save';"
        "link.download = 'notes.txt';"
        "link.href = URL.createObjectURL(new Blob(['exported text'], {type: 'text/plain'}));"
        "document.body.prepend(link);");
    session_->click("#save-link");
    // The name expected when "notes.txt" is taken: a number in brackets before the extension.
    const fs::path saved = session_->download_dir() / "notes (1).txt";
    // Polls the content and not just the file's presence, since a download can exist before it is
    // complete.
    EXPECT_TRUE(testing::eventually([&] { return read_file(saved) == "exported text"; }));
    EXPECT_EQ(read_file(saved), "exported text");
    // The file that was there first must keep its own text.
    EXPECT_EQ(read_file(session_->download_dir() / "notes.txt"), "kept");
    EXPECT_EQ(session_->url(), before);
    session_->execute("document.getElementById('save-link').remove();");
}

// Uses a session of its own, since a restart would disturb the cases that share one.
TEST(WindowRestart, StoredThemeAndLayoutSurviveARestart) {
    DesktopSession session(DesktopSession::Options{.program_args = {}, .env = {{"GTK_THEME", "Adwaita"}}});
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    // Written straight to the page's storage, so the case tests that the values persist and not
    // the controls that set them.
    session.execute("localStorage.setItem('quillset-theme', 'dark'); localStorage.setItem('quillset_nav_layout', 'top');");
    session.restart();
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    EXPECT_EQ(session.execute("return [localStorage.getItem('quillset-theme'), localStorage.getItem('quillset_nav_layout')];"),
              nlohmann::json::array({"dark", "top"}));
    // The GTK theme is still the light one, so a dark page can only have taken its theme from the
    // stored value.
    EXPECT_EQ(theme_of(session).at("applied"), "dark");
}

// Stores no theme itself, so the page is expected to follow the system: both the media query and
// the applied theme must be dark.
TEST(WindowTheme, TheSystemThemeFollowsGtksDarkPreference) {
    DesktopSession session(DesktopSession::Options{.program_args = {}, .env = {{"GTK_THEME", "Adwaita:dark"}}});
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    EXPECT_EQ(theme_of(session), (nlohmann::json{{"applied", "dark"}, {"systemDark", true}}));
    session.screenshot("shell-dark");
}

// Runs the program without a session, because it has to refuse the option and exit instead of
// opening a window. With the display and session bus variables unset, the refusal must come before
// either is needed.
TEST(WindowStartup, GitHubHostsAreRefusedWithoutAutomation) {
    testing::ChildProcess program(testing::ChildProcess::Options{
        .argv = {DesktopSession::program().string(), "--github-api-url", "http://127.0.0.1:9/api"},
        .env = {{"ASAN_OPTIONS", "detect_leaks=0"}},
        .unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"},
        .pipe_fd = std::nullopt});
    // Waits up to a minute for the exit and expects status 101; the message is checked as well, so
    // another failure with the same status does not pass.
    EXPECT_EQ(program.wait(60s), 101);
    EXPECT_NE(program.output().find("--github-api-url is accepted only with --automation"),
              std::string::npos)
        << program.output();
}

}  // namespace
}  // namespace quillset
