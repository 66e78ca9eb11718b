// test-label: shell
#include <thread>

#include <gtest/gtest.h>

#include "core/common/app_version.hpp"
#include "testing/child_process.hpp"
#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_http_server.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

// The tests of this suite share one running program, so what one leaves behind, such as a
// registered project, is still there for the next. Each has to avoid relying on an empty start.
class ShellTest : public testing::SharedDesktopSession {
protected:
    // GoogleTest calls this once, before the first test of the suite.
    static void SetUpTestSuite() { start(); }
};

TEST_F(ShellTest, TheBridgeAnswersAppInfoAndRefusesUnknownNames) {
    const auto info = session_->invoke("get_app_info");
    ASSERT_TRUE(info.ok) << info.value.dump();
    EXPECT_EQ(info.value.at("name"), "Quillset");
    EXPECT_EQ(info.value.at("version"), std::string(app_version()));
    EXPECT_EQ(info.value.at("dataDir"), session_->data_dir().string());
    EXPECT_EQ(info.value.at("deviceId").get<std::string>().size(), 36u);

    // Names have to match exactly: a capital letter or a trailing space is enough to miss. "quit"
    // is a method of the shell but no command of the bridge. The reply repeats the name as sent,
    // trailing space included.
    for (const std::string name : {"Get_app_info", "get_app_info ", "quit"}) {
        const auto answer = session_->invoke(name);
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.value, "Command " + name + " not found");
    }
    // A missing argument and one of the wrong type give different messages, and both name the
    // argument and the command.
    const auto missing = session_->invoke("get_project", nlohmann::json::object());
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.value, "invalid args `id` for command `get_project`: command get_project missing required key id");
    const auto invalid = session_->invoke("flush_on_exit", {{"timeoutMillis", "soon"}});
    EXPECT_FALSE(invalid.ok);
    // Only the start of the message is compared, which leaves the wording after the offending
    // value open.
    EXPECT_TRUE(invalid.value.get<std::string>().starts_with(
        "invalid args `timeoutMillis` for command `flush_on_exit`: invalid type: string \"soon\""))
        << invalid.value;
    // Zero is a valid timeout, and the answer to it is the number 0.
    const auto flushed = session_->invoke("flush_on_exit", {{"timeoutMillis", 0}});
    EXPECT_TRUE(flushed.ok);
    EXPECT_EQ(flushed.value, 0);
}

// Every frame of the page sees the message handler; only the main frame's
// bridge gets a call through. A frame of the page's own origin posting to the
// handler, and the main frame posting past its bridge, are refused. The frame
// is a blank one: it shares the page's origin without a navigation, which the
// window would refuse.
TEST_F(ShellTest, OnlyTheMainFramesBridgeReachesTheCommands) {
    // The five answers come in order: the frame's origin, the type of its bridge, a post from the
    // frame, a post from the main window, and a call through the bridge. Starting each post from a
    // resolved promise turns an immediate exception into a rejection, which reaches done as text.
    // The frame is removed at the end because later tests use the same page.
    const auto answers = session_->execute_async(R"js(
        const done = arguments[0];
        const frame = document.createElement('iframe');
        document.body.appendChild(frame);
        const inner = frame.contentWindow;
        const post = (w) => Promise.resolve()
            .then(() => w.webkit.messageHandlers.quillset.postMessage({cmd: 'list_projects', args: {}}))
            .then(JSON.parse);
        Promise.all([inner.origin, typeof inner.__QUILLSET_BRIDGE__, post(inner), post(window),
                     window.__QUILLSET_BRIDGE__.invoke('list_projects').then(Array.isArray)])
            .then(done, (e) => done(String(e)))
            .finally(() => frame.remove());)js");
    // A refusal comes back as an ordinary reply with ok set to false, not as a rejected promise,
    // so the script can parse it like any answer.
    const nlohmann::json refused = {{"ok", false}, {"error", "The bridge serves only the program's own pages"}};
    EXPECT_EQ(answers, nlohmann::json::array({"quillset://app", "undefined", refused, refused, true}));
}

// A sync of a project without a connection fails at once and says so as a sync event.
TEST_F(ShellTest, ASyncEventReachesThePagesListener) {
    const testing::TempDir folder;
    const auto project = session_->invoke("register_project", {{"localPath", folder.path().string()}});
    ASSERT_TRUE(project.ok) << project.value.dump();
    // The script waits until the listener is registered before the sync starts, or the event could
    // pass unheard. Events collect in a global so that later scripts can read them.
    ASSERT_EQ(session_->execute_async(R"js(
        const done = arguments[0];
        window.__syncEvents = [];
        window.__QUILLSET_BRIDGE__.listen('canonical-sync-event', (event) => window.__syncEvents.push(event))
          .then(() => done(true), (e) => done(String(e)));)js"),
              true);

    const auto synced = session_->invoke("sync_project_to_remote", {{"projectId", project.value.at("id")}});
    EXPECT_FALSE(synced.ok);
    nlohmann::json events;
    // The event travels apart from the command's own reply, so it may not have arrived when invoke
    // returns.
    EXPECT_TRUE(testing::eventually([&] {
        events = session_->execute("return window.__syncEvents;");
        return !events.empty();
    }));
    ASSERT_EQ(events.size(), 1u) << events.dump();
    EXPECT_EQ(events.at(0).at("eventType"), "syncError");
    EXPECT_EQ(events.at(0).at("payload").at("projectId"), project.value.at("id"));
    EXPECT_EQ(events.at(0).at("payload").at("errorCode"), "ValidationError");
    // The page learns of the failure twice, from the reply and from the event, and both have to
    // carry the same message.
    EXPECT_EQ(events.at(0).at("payload").at("errorMessage"), synced.value.at("message"));
}

// Addresses the page's router owns are the page; a bundle path with a trailing
// "/" is the bundle.
TEST_F(ShellTest, TheAppSchemeServesThePageForItsRoutesAndFilesByType) {
    // Each entry holds status, content type and body, so comparing two entries compares the whole
    // response. The bundle's path is read from the page's script tag, so the test does not depend
    // on its file name.
    const auto served = session_->execute_async(R"js(
        const done = arguments[0];
        const bundle = document.querySelector('script[type=module][src]').getAttribute('src');
        const get = (path) => fetch(path).then(async (r) => [r.status, r.headers.get('Content-Type'), await r.text()]);
        Promise.all(['/index.html', '/', '/settings', bundle, bundle + '/'].map(get)).then(done, (e) => done(String(e)));)js");
    ASSERT_TRUE(served.is_array()) << served.dump();
    const auto& page = served.at(0);
    EXPECT_EQ(page.at(0), 200);
    EXPECT_TRUE(page.at(1).get<std::string>().starts_with("text/html")) << page.at(1);
    EXPECT_EQ(served.at(1), page);
    EXPECT_EQ(served.at(2), page);
    const auto& bundle = served.at(3);
    EXPECT_TRUE(bundle.at(1).get<std::string>().starts_with("text/javascript")) << bundle.at(1);
    EXPECT_EQ(served.at(4), bundle);
    // Together with the comparison above, this shows that the path with the trailing "/" did not
    // fall back to the page.
    EXPECT_NE(bundle.at(2), page.at(2));
}

TEST_F(ShellTest, ThePageScriptSuppressesTheContextMenuAndReloadKeysOnly) {
    // The events are made cancelable because defaultPrevented stays false on one that is not. With
    // Shift held the key arrives as "R", so both cases are tried. The last one, Ctrl+Shift+I, must
    // pass through, which shows that the script does not swallow every shortcut.
    const auto prevented = session_->execute(R"js(
        const fire = (type, init) => {
            const event = new (type === 'contextmenu' ? MouseEvent : KeyboardEvent)(type, {...init, cancelable: true});
            document.dispatchEvent(event);
            return event.defaultPrevented;
        };
        return [fire('contextmenu', {}), fire('keydown', {key: 'F5'}), fire('keydown', {key: 'r', ctrlKey: true}),
                fire('keydown', {key: 'R', ctrlKey: true, shiftKey: true}), fire('keydown', {key: 'r', metaKey: true}),
                fire('keydown', {key: 'I', ctrlKey: true, shiftKey: true})];)js");
    EXPECT_EQ(prevented, nlohmann::json::array({true, true, true, true, true, false}));
}

TEST_F(ShellTest, NoOtherAddressEverLoadsInTheView) {
    testing::FakeHttpServer web;
    const std::string page = web.base_url() + "/page";
    // The main frame's navigation is delayed by 100 ms so that this script can return before the
    // page tries to leave.
    session_->execute(
        "const frame = document.createElement('iframe'); frame.src = arguments[0]; document.body.appendChild(frame);"
        "const link = document.createElement('a'); link.href = arguments[0]; document.body.appendChild(link);"
        "setTimeout(() => { window.location.href = arguments[0]; }, 100);",
        nlohmann::json::array({page}));
    // Something that must not happen cannot be polled for, so the test gives the attempts a fixed
    // second.
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(session_->url().starts_with("quillset://app/"));
    // No request at all may arrive: the address has to be refused before it is fetched, not merely
    // kept from being shown.
    EXPECT_TRUE(web.requests().empty());
    const auto policy = session_->execute_async(
        "const done = arguments[0];"
        "fetch('/index.html').then(r => done(r.headers.get('Content-Security-Policy')), e => done(String(e)));");
    // The policy is compared as a whole, so loosening any single directive fails the test.
    EXPECT_EQ(policy,
              "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
              "connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
}

TEST_F(ShellTest, ASecondStartShowsTheHiddenWindowAndExitsZero) {
    const auto hidden = session_->invoke("hide_main_window");
    ASSERT_TRUE(hidden.ok) << hidden.value.dump();
    // The window has to be gone before the second start. Otherwise the last check could pass on a
    // window that had not been hidden yet.
    EXPECT_TRUE(testing::eventually([&] { return !session_->window_mapped(); }));
    EXPECT_EQ(session_->second_start(), 0);
    EXPECT_TRUE(testing::eventually([&] { return session_->window_mapped(); }));
}

TEST(ShellStartup, AnUncreatableDataFolderEndsWith101BeforeAnyWindow) {
    // A folder cannot be created under /proc, so loading the configuration fails. The display and
    // session bus variables are removed to show that this happens before either is needed.
    testing::ChildProcess program(testing::ChildProcess::Options{
        .argv = {DesktopSession::program().string()},
        .env = {{"QUILLSET_DATA_DIR", "/proc/quillset-cannot-exist"}, {"ASAN_OPTIONS", "detect_leaks=0"}},
        .unset = {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS"}});
    EXPECT_EQ(program.wait(60s), 101);
    EXPECT_NE(program.output().find("Failed to initialize Quillset configuration: "), std::string::npos)
        << program.output();
}

TEST(ShellClose, AWindowCloseRequestEndsTheProgramWithZero) {
    // Uses a session of its own because the close ends the program, which the shared one could not
    // survive.
    DesktopSession session;
    session.request_close();
    EXPECT_EQ(session.exit_code(30s), 0);
}

}  // namespace
}  // namespace quillset
