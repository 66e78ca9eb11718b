// test-label: ui-window
// The Cloud Storage screen over a Google Drive, Dropbox or iCloud Drive connection, in the real
// window against the fake Drive and Dropbox.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/fake_dropbox.hpp"
#include "testing/fake_google_drive.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

// Drives the storage screen of one real window through connecting, syncing, switching and signing
// out, with in-process fakes in place of the two cloud services. The fakes start first, are given
// these tokens, and pass their addresses to the program on its command line, so they have to
// outlive it. The window serves every test of the suite, while the page helper and the temporary
// folders are made anew for each. Connections are made by command, and the page is reloaded
// afterwards to pick them up. The iCloud test needs no fake service: it replaces the page's
// message channel and answers the platform check itself.
constexpr std::string_view kDriveToken = "ya29.window-test";
constexpr std::string_view kDropboxToken = "sl.window-test";

// One non-GitHub provider as the screen shows it.
struct ProviderCase {
    // The program's own name for the provider. It also names the project folder and the
    // screenshots, picks the fake to look into, and appears in capitals in the switch dialog.
    std::string type;
    std::string title;
    std::string command;
    std::string token;
    // Expected on screen when the connection reports no destination path of its own.
    std::string default_destination;
    std::vector<std::string> themes;  // the last is the one its dialogs are checked in
};

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The fakes are static because the program keeps calling them for the whole suite. The page helper
// is built from the running session, so the suite's setup has to have started it before a test
// object is constructed.
class ProviderPanelsWindowTest : public testing::SharedDesktopSession {
protected:
    static void SetUpTestSuite() {
        drive_ = std::make_unique<testing::FakeGoogleDrive>();
        drive_->add_token(std::string(kDriveToken));
        dropbox_ = std::make_unique<testing::FakeDropbox>();
        dropbox_->add_token(std::string(kDropboxToken));
        DesktopSession::Options options;
        // The addresses exist only once the fakes have been created, so they are built before the
        // options and the start.
        options.program_args = {"--google-drive-api-url", drive_->api_base(), "--dropbox-api-url", dropbox_->api_base(),
                                "--dropbox-content-url", dropbox_->content_base()};
        options.env = {{"GTK_THEME", "Adwaita"}};
        start(std::move(options));
        // Tall enough for the header and the whole connected panel in one picture.
        session_->request_window_size(1280, 1000);
    }
    static void TearDownTestSuite() {
        // This function hides the base's, so the base's is called by name. It goes first: the
        // fakes are released only after the session's teardown, so the program does not lose a
        // service it may still be calling.
        SharedDesktopSession::TearDownTestSuite();
        dropbox_.reset();
        drive_.reset();
    }

    void SetUpCase() override { ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace"); }

    // Loads the page again in the theme and opens Cloud Storage on the provider's header.
    void open_storage(const std::string& theme, const std::string& title) {
        // A failed ASSERT only leaves this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
        // to stop as well.
        ASSERT_TRUE(page_.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page_.open_tab("storage", title + " Storage Provider"));
    }

    testing::TempDir folders_;
    WindowPage page_{*session_};
    static inline std::unique_ptr<testing::FakeGoogleDrive> drive_;
    static inline std::unique_ptr<testing::FakeDropbox> dropbox_;
};

// Both providers go through the same steps in one window. Each round ends signed out and with its
// project removed, so the second starts without an active connection or a leftover project. The
// theme lists end differently, so the dialogs are checked once in dark and once in light.
TEST_F(ProviderPanelsWindowTest, AnActiveDriveOrDropboxConnectionShowsItsConnectedViewSyncsSwitchesBackAndSignsOut) {
    const std::vector<ProviderCase> cases = {
        {"google_drive", "Google Drive", "authenticate_google_drive_token", std::string(kDriveToken), "/Quillset",
         {"light", "dark"}},
        {"dropbox", "Dropbox", "authenticate_dropbox_token", std::string(kDropboxToken), "/Apps/Quillset",
         {"dark", "light"}},
    };
    for (const ProviderCase& provider : cases) {
        SCOPED_TRACE(provider.type);
        // No destination folder is given, which is what lets the default come into play in the
        // Destination Path check below.
        const auto connected = session_->invoke(
            provider.command, {{"accessToken", provider.token}, {"refreshToken", nullptr}, {"destinationFolder", nullptr}});
        ASSERT_TRUE(connected.ok) << connected.value.dump();
        const fs::path folder = folders_ / provider.type;
        testing::write_test_file(folder / "AGENTS.md", "# Agents from the window\n");
        const auto project = session_->invoke(
            "register_project", {{"localPath", folder.native()}, {"storageConnectionId", connected.value.at("id")}});
        ASSERT_TRUE(project.ok) << project.value.dump();

        // The provider is selected with its header, capabilities and connected panel; its card
        // shows beside GitHub's, the one provider offered for a new connection.
        for (const std::string& theme : provider.themes) {
            ASSERT_NO_FATAL_FAILURE(open_storage(theme, provider.title));
            // The result is dropped on purpose: the wait for HEALTHY returns a later text, and
            // that one is checked for everything, the capabilities included.
            page_.wait_for_text(provider.title + " Capabilities");
            const auto shown = page_.wait_for_text("HEALTHY");
            EXPECT_TRUE(has(shown, provider.title + " Capabilities")) << shown;
            const auto& destination = connected.value.at("destinationPath");
            // The label and its value stand on separate lines in the page's text. For Google Drive
            // without a reported path this looks for "Destination Path", a line break and
            // "/Quillset".
            EXPECT_TRUE(has(shown, "Destination Path\n" + (destination.is_string() ? destination.get<std::string>()
                                                                                     : provider.default_destination)))
                << shown;
            EXPECT_TRUE(has(shown, "Account\n" + connected.value.at("accountName").get<std::string>())) << shown;
            // Line breaks and runs of blanks inside a card become one blank, so layout does not
            // matter. Comparing the whole array also proves that no third card is shown and that
            // GitHub's comes first, which the click further down relies on.
            EXPECT_EQ(session_->execute("return [...document.querySelectorAll('.storage-provider-card')]"
                                        ".map((card) => card.innerText.replace(/\\s+/g, ' ').trim());"),
                      nlohmann::json::array({"Git-Backed GitHub Available", "Cloud Storage " + provider.title + " ● Active Sync"}));
            EXPECT_EQ(session_->execute("return document.querySelector('.storage-provider-card[aria-pressed=\"true\"] strong')?.textContent;"),
                      provider.title);
            for (const char* action : {"Sync Now", "Re-authenticate", "Test Connection", "Sign Out"}) {
                EXPECT_EQ(page_.wait_until("window.__qs.buttons(false).some((b) => b.textContent.trim() === arguments[0])",
                                           20s, {action}),
                          true)
                    << action;
            }
            EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{}) << theme;
            session_->screenshot("window-storage-" + provider.type + "-" + theme);
        }

        // Sync Now pushes the project to the provider.
        ASSERT_TRUE(page_.press("Sync Now"));
        // The wait ends at the first banner with text, and that one has to carry the success mark:
        // an error banner fails here and is not waited out. The string check comes first because a
        // timed-out wait may give no text to read.
        const auto banner = page_.wait_until("document.querySelector('.storage-banner')?.innerText", 60s);
        EXPECT_TRUE(banner.is_string() && banner.get<std::string>().starts_with("✅")) << banner.dump();
        // Reads the fake anew at each call, so the poll below sees files as they arrive and a
        // failure prints the latest list.
        const auto stored = [&] {
            std::vector<std::string> paths;
            if (provider.type == "google_drive") {
                for (const auto& [path, bytes] : drive_->tree()) paths.push_back(path);
            } else {
                for (const auto& [path, file] : dropbox_->files()) paths.push_back(path);
            }
            return paths;
        };
        // The project's file and the manifest both have to arrive. Only the path endings are
        // compared, so the folder layout above them is left open. Both searches use one copy of
        // the list.
        EXPECT_TRUE(testing::eventually([&] {
            const auto paths = stored();
            return std::ranges::any_of(paths, [](const std::string& path) { return path.ends_with("/AGENTS.md"); }) &&
                   std::ranges::any_of(paths, [](const std::string& path) { return path.ends_with("/manifest.json"); });
        })) << ::testing::PrintToString(stored());

        // Switching to GitHub without a project names both and selects the active provider again.
        session_->click(".storage-provider-card");
        // The selector matches both cards and GitHub's is the first, so the click asks to switch
        // to it.
        ASSERT_TRUE(testing::eventually([&] { return page_.dialog_open(); }));
        std::string upper = provider.type;
        // For google_drive this gives GOOGLE_DRIVE, the underscore unchanged. The character is
        // taken as unsigned because toupper is undefined for negative values.
        std::ranges::transform(upper, upper.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
        EXPECT_TRUE(has(page_.dialog_text(), "You are switching from " + upper + " to GITHUB.")) << page_.dialog_text();
        EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{}) << "switch dialog";
        // Picks the second option, which the message after the switch calls Fresh setup. A count
        // of 1 shows that the choice replaced the preselected one or was the only one made.
        ASSERT_EQ(session_->execute("document.querySelectorAll('[role=\"dialog\"] input[type=\"radio\"]')[1].click();"
                                    "return document.querySelectorAll('[role=\"dialog\"] input:checked').length;"),
                  1);
        ASSERT_TRUE(page_.press("Confirm Provider Switch", true));
        const auto switched = page_.wait_for_text("Switched active provider mode to github (Fresh setup).");
        EXPECT_TRUE(has(switched, "Switched active provider mode to github (Fresh setup).")) << switched;
        EXPECT_FALSE(page_.dialog_open());
        EXPECT_TRUE(has(page_.wait_for_text(provider.title + " Storage Provider"), provider.title + " Storage Provider"));
        // The button can render after the header, and it is pressed next, so it is waited for
        // here.
        EXPECT_EQ(page_.wait_until("window.__qs.buttons(false).some((b) => b.textContent.trim() === 'Sign Out')"), true);

        // Signing out leaves the provider selected with its setup panel.
        ASSERT_TRUE(page_.press("Sign Out"));
        ASSERT_TRUE(testing::eventually([&] { return page_.dialog_open(); }));
        EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{}) << "sign-out dialog";
        ASSERT_TRUE(page_.press("Confirm Sign Out", true));
        const auto signed_out = page_.wait_for_text("Connect " + provider.title + " (OAuth PKCE)");
        EXPECT_TRUE(has(signed_out, "Signed out from storage provider.")) << signed_out;
        // The page's message alone could be ahead of the program, so the stored state is asked for
        // too: no connection is active any more.
        EXPECT_EQ(session_->invoke("get_active_storage_connection").value, nullptr);
        // Without this the next provider would start with a project already registered in the
        // shared window.
        ASSERT_TRUE(session_->invoke("remove_project", {{"id", project.value.at("id")}}).ok);
    }
}

// Answers the page's iCloud platform checks as a platform with iCloud Drive would (this one
// has none), recording each folder asked about and what the page logs as an error.
constexpr std::string_view kIcloudPlatform = R"js(
  const channel = window.webkit.messageHandlers.quillset;
  const post = channel.postMessage.bind(channel);
  window.__icloudAsked = [];
  window.__errors = [];
  const logError = console.error.bind(console);
  console.error = (...parts) => { window.__errors.push(parts.map(String).join(' ')); logError(...parts); };
  channel.postMessage = (message) => {
    if (message.cmd !== 'get_icloud_platform_status') return post(message);
    window.__icloudAsked.push(message.args.containerPath);
    if (window.__icloudFails) return Promise.resolve(JSON.stringify({ok: false, error: {code: 'IO_ERROR', message: 'probe failed'}}));
    return Promise.resolve(JSON.stringify({ok: true, value: {status: 'supported', message: '', isSupported: true}}));
  };
  return channel.postMessage === post ? 'unchanged' : 'answered';
)js";

// The bridge object is frozen, but it looks up postMessage on the channel at each call, so a
// replacement there catches the page's commands. Other commands still reach the program, which is
// how the connection and the sign-out stay real.
TEST_F(ProviderPanelsWindowTest, TheIcloudPanelAsksThePlatformAboutTheTypedFolderAndLogsAFailedCheck) {
    const fs::path store = folders_ / "icloud";
    const auto connected = session_->invoke("connect_icloud_drive", {{"customContainerRoot", store.native()}});
    ASSERT_TRUE(connected.ok) << connected.value.dump();
    // The page learns of the connection as it loads.
    ASSERT_TRUE(page_.reload());
    ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace");
    // Goes in after the reload, which would discard it. The script answers "answered" only if the
    // channel really took the replacement, so a channel that refuses it stops the test here.
    ASSERT_EQ(session_->execute(std::string(kIcloudPlatform)), "answered");
    ASSERT_TRUE(page_.open_tab("storage", "iCloud Drive Storage Provider"));
    ASSERT_EQ(page_.wait_until("window.__qs.buttons(false).some((b) => b.textContent.trim() === 'Sign Out')"), true);
    // Forgets what was asked while the connected view was shown, so the list below holds only the
    // setup panel's questions.
    session_->execute("window.__icloudAsked = [];");
    ASSERT_TRUE(page_.press("Sign Out"));
    ASSERT_TRUE(page_.press("Confirm Sign Out", true));
    EXPECT_TRUE(has(page_.wait_for_text("Enable iCloud Drive"), "Enable iCloud Drive"));
    // The panel asks as it is first shown (no folder typed), and again for each change of the folder.
    EXPECT_EQ(page_.wait_until("window.__icloudAsked.length >= 1 && window.__icloudAsked"),
              nlohmann::json::array({nullptr}));
    // The folder is typed with blanks at both ends and has to be asked about without them: the
    // second entry is "/srv/icloud".
    ASSERT_TRUE(page_.type("#icloud-override", "  /srv/icloud  "));
    EXPECT_EQ(page_.wait_until("window.__icloudAsked.length >= 2 && window.__icloudAsked"),
              nlohmann::json::array({nullptr, "/srv/icloud"}));
    // The flag is read at each question, so it applies from the next one on, and it is set before
    // typing to make the check of /srv/other fail. The bridge turns the failed reply into a thrown
    // error.
    session_->execute("window.__icloudFails = true;");
    ASSERT_TRUE(page_.type("#icloud-override", "/srv/other"));
    // The recorder joins the logged parts with blanks, so it does not matter whether the page logs
    // the prefix and the reason as one argument or two.
    const auto logged = page_.wait_until(
        "window.__errors.find((line) => line.startsWith('Failed to detect iCloud platform status:'))");
    EXPECT_EQ(logged, "Failed to detect iCloud platform status: probe failed");
    // A failed check is only logged: the setup panel has to stay on screen.
    EXPECT_TRUE(has(page_.text(), "Enable iCloud Drive"));
}

}  // namespace
}  // namespace quillset
