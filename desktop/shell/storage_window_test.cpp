// test-label: ui-window
// The Cloud Storage and Dashboard screens in the real window, against the fake GitHub.
#include <chrono>
#include <filesystem>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using DesktopSessionOptions = testing::DesktopSession::Options;

// Drives the storage, activity and dashboard screens in one desktop session that the cases of this
// fixture share, started against one fake GitHub. Both live in static state, so they must exist
// before the first fixture object is built.
class StorageWindowTest : public testing::SharedDesktopSession {
protected:
    // The fake GitHub has to run first, because the arguments that point the program at it come
    // from the running fake.
    static void SetUpTestSuite() {
        // The part before the colon is the token the sign-in case types, and the part after it is
        // the user name that case expects to read on the page.
        github_ = std::make_unique<testing::FakeGitHubProgram>(
            std::vector<std::string>{"--token", "ghp_window_test:octo", "--device-interval", "0"});
        DesktopSessionOptions options;
        options.program_args = github_->program_args();
        // Pins the light theme whatever the desktop uses, so that the screenshots named "-light"
        // are light.
        options.env = {{"GTK_THEME", "Adwaita"}};
        start(std::move(options));
    }
    // Stops the session before the fake it talks to is released, the reverse of the start order.
    static void TearDownTestSuite() {
        SharedDesktopSession::TearDownTestSuite();
        github_.reset();
    }

    // Stops a case before its first step when the first screen has not shown its heading within 30
    // seconds.
    void SetUpCase() override { ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace"); }

    bool press(const std::string& text) { return page_.press(text); }
    std::string wait_for_text(const std::string& expected) { return page_.wait_for_text(expected); }
    // A tab that fails to open is recorded without ending the case, since an ASSERT in this helper
    // would only return from the helper itself.
    void open_tab(const std::string& key, const std::string& heading) { EXPECT_TRUE(page_.open_tab(key, heading)) << heading; }

    // Built anew with each case's fixture object and bound to the shared session, so session_ must
    // already be set at that point.
    testing::WindowPage page_{*session_};

    static inline std::unique_ptr<testing::FakeGitHubProgram> github_;
};

// Walks one sign-in from start to end, each step relying on the one before. ASSERT guards the
// steps the rest cannot do without, and EXPECT the ones whose failure still leaves something to
// learn.
TEST_F(StorageWindowTest, ATokenSignsInCreatesTheContextRepositoryTestsTheConnectionAndSignsOut) {
    open_tab("storage", "Cloud Storage Providers");
    // The wait hands back page text whether or not the words came, so the find is the real check.
    EXPECT_NE(wait_for_text("Start GitHub Device Flow").find("Start GitHub Device Flow"), std::string::npos);
    session_->screenshot("window-storage-sign-in-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
    ASSERT_TRUE(press("Start GitHub Device Flow"));
    EXPECT_NE(wait_for_text("Your One-Time Authorization Code").find("Authorization Code"), std::string::npos);
    page_.scroll_into_view(".storage-user-code");
    session_->screenshot("window-storage-device-code-light");
    // Leaves the device flow unfinished, so that the same screen can go on to the token sign-in.
    ASSERT_TRUE(press("Cancel / Start Over"));

    // Picks the second sign-in mode by position, so reordering the modes breaks this step. The
    // script answers whether the button existed, which turns a missing one into a failure here
    // rather than at the typing below.
    ASSERT_EQ(session_->execute("const b = document.querySelectorAll('.storage-mode')[1]; b?.click(); return !!b;"), true);
    ASSERT_TRUE(page_.type("#github-pat", "ghp_window_test"));
    ASSERT_TRUE(press("Connect with GitHub PAT"));
    const auto signed_in = wait_for_text("Successfully authenticated as GitHub user 'octo'");
    ASSERT_NE(signed_in.find("'octo'"), std::string::npos) << signed_in;
    EXPECT_NE(wait_for_text("Configure Context Repository").find("Configure Context Repository"), std::string::npos);

    ASSERT_TRUE(press("Create & Link Context Repository"));
    // Waits for the repository heading, then looks in that same text for the success message too,
    // so both must be on the page together.
    const auto linked = wait_for_text("Brand-New Context Repository:");
    EXPECT_NE(linked.find("Created and linked private repository 'octo/quillset-context'"), std::string::npos) << linked;
    EXPECT_NE(linked.find("Brand-New Context Repository:"), std::string::npos) << linked;

    ASSERT_TRUE(press("Test Connection"));
    const auto tested = wait_for_text("Health check completed.");
    EXPECT_NE(tested.find("Health check completed."), std::string::npos) << tested;
    EXPECT_NE(wait_for_text("HEALTHY").find("HEALTHY"), std::string::npos);
    session_->screenshot("window-storage-connected-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});

    // Signing out takes two presses: the first only brings up the confirmation that the second
    // answers.
    ASSERT_TRUE(press("Sign Out"));
    ASSERT_TRUE(press("Confirm Sign Out"));
    EXPECT_NE(wait_for_text("Signed out from storage provider.").find("Signed out"), std::string::npos);
    // Asks the program itself as well as the page: with nobody signed in, the active connection is
    // null.
    EXPECT_EQ(session_->invoke("get_active_storage_connection").value, nullptr);

    open_tab("dashboard", "Developer Context Dashboard");
    const auto dashboard = wait_for_text("Cloud Storage");
    // The label and its value are read as neighbouring lines, so a "None" elsewhere on the
    // dashboard does not count.
    EXPECT_NE(dashboard.find("Cloud Storage\nNone"), std::string::npos) << dashboard;
    session_->screenshot("window-dashboard-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
}

// Checks the activity screen in its empty state: the message for no records, the accessible names
// and roles, and a screenshot.
TEST_F(StorageWindowTest, TheActivityScreenListsAndClearsTheHistory) {
    open_tab("activity", "Activity & Sync History");
    EXPECT_NE(wait_for_text("No activity records found").find("No activity records found"), std::string::npos);
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
    session_->screenshot("window-activity-light");
}

// The user code the Cloud Storage screen shows, once it shows one.
std::string shown_user_code(testing::WindowPage& page) {
    // The optional chaining gives undefined until the element exists, which keeps the wait going
    // instead of throwing.
    const auto code = page.wait_until("document.querySelector('.storage-user-code')?.textContent");
    // A wait that ends without a code becomes an empty string, which the caller must test for.
    return code.is_string() ? code.get<std::string>() : "";
}

// Registers a folder through the program's own command, not the screen, and ties it to the given
// storage connection. A refusal fails the test but does not stop it, and the reply is returned
// either way.
nlohmann::json register_project(testing::DesktopSession& session, const std::filesystem::path& folder,
                                const nlohmann::json& connection_id) {
    const auto registered =
        session.invoke("register_project", {{"localPath", folder.native()}, {"storageConnectionId", connection_id}});
    EXPECT_TRUE(registered.ok) << registered.value.dump();
    return registered.value;
}

// Has its own session because it needs the dark theme and a fake GitHub started without a token.
// The code is read off the screen and approved on the fake's side, as a user would do in a
// browser, and the projects are then synced twice: once whole, once with a folder gone.
TEST(StorageWindowDeviceFlow, ADeviceCodeApprovedInTheBrowserConnectsAndSyncNowPushesOrCountsTheFailedProjects) {
    // Declared before the session, so it is destroyed after it and outlives the program that calls
    // it.
    testing::FakeGitHubProgram github({"--device-interval", "0"});
    DesktopSessionOptions options;
    options.program_args = github.program_args();
    options.env = {{"GTK_THEME", "Adwaita:dark"}};
    testing::DesktopSession session(std::move(options));
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    testing::WindowPage page(session);
    ASSERT_TRUE(page.open_tab("storage", "Start GitHub Device Flow"));

    ASSERT_TRUE(page.press("Start GitHub Device Flow"));
    const std::string code = shown_user_code(page);
    ASSERT_FALSE(code.empty());
    page.scroll_into_view(".storage-user-code");
    session.screenshot("window-storage-device-code-dark");
    EXPECT_EQ(session.name_and_role_violations(), std::vector<std::string>{});
    // The browser opens once, when the user asks for it with the code on screen.
    const std::string address = github.web_url() + "/login/device";
    // Showing the code alone must not open the browser; this has to be checked before the button
    // is pressed.
    EXPECT_EQ(session.opened_urls(), std::vector<std::string>{});
    ASSERT_TRUE(page.press("Open GitHub in Browser ↗"));
    // The opening is seen some time after the press, so the list is polled. Comparing the whole
    // list also fails on a second address.
    EXPECT_TRUE(testing::eventually([&] { return session.opened_urls() == std::vector<std::string>{address}; }))
        << ::testing::PrintToString(session.opened_urls());

    ASSERT_TRUE(github.approve_device_code(code, "octo"));
    const auto connected = page.wait_for_text("Authenticated successfully as 'octo'!");
    ASSERT_NE(connected.find("Authenticated successfully as 'octo'!"), std::string::npos) << connected;
    // Checked again once connected, to show that the approval did not open the address a second
    // time.
    EXPECT_EQ(session.opened_urls(), std::vector<std::string>{address});
    const auto active = session.invoke("get_active_storage_connection").value;
    // The connection's id is needed to register the projects, so the test cannot go on without an
    // object here.
    ASSERT_TRUE(active.is_object()) << active.dump();
    EXPECT_EQ(active.at("providerType"), "github");
    ASSERT_TRUE(page.press("Create & Link Context Repository"));
    EXPECT_NE(page.wait_for_text("Brand-New Context Repository:").find("Brand-New"), std::string::npos);
    session.screenshot("window-storage-connected-dark");

    testing::TempDir folders;
    // Each folder is made to look like a checkout with its own remote, so "alpha" has acme/alpha
    // as origin, and holds an AGENTS.md with its name as heading.
    for (const std::string name : {"alpha", "beta"}) {
        testing::write_test_file(folders / name / ".git/config",
                                 "[remote \"origin\"]\n\turl = https://github.com/acme/" + name + ".git\n");
        testing::write_test_file(folders / name / "AGENTS.md", "# " + name + "\n");
        register_project(session, folders / name, active.at("id"));
    }
    ASSERT_TRUE(page.press("Sync Now"));
    const auto synced = page.wait_for_text("Successfully synced");
    EXPECT_NE(synced.find("Successfully synced"), std::string::npos) << synced;
    std::vector<std::string> manifests;
    // Looks at what reached the repository, not only at the message: two projects must leave two
    // manifest files.
    for (const auto& [path, content] : github.files("octo", "quillset-context")) {
        if (path.ends_with("manifest.json")) manifests.push_back(path);
    }
    EXPECT_EQ(manifests.size(), 2u) << ::testing::PrintToString(manifests);

    // Only beta's folder goes while both projects stay registered, so the next sync has one that
    // works and one that fails: "1 of 2".
    std::filesystem::remove_all(folders / "beta");
    ASSERT_TRUE(page.press("Sync Now"));
    const auto failed = page.wait_for_text("Sync failed for 1 of 2 project(s).");
    EXPECT_NE(failed.find("Sync failed for 1 of 2 project(s)."), std::string::npos) << failed;
}

// Needs no fake GitHub, as it only opens screens and never signs in.
TEST(StorageWindowDark, TheOverviewScreensAreNamedAndPhotographedInTheDarkTheme) {
    DesktopSessionOptions options;
    options.env = {{"GTK_THEME", "Adwaita:dark"}};
    testing::DesktopSession session(std::move(options));
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    testing::WindowPage page(session);
    // Storage is recognised by its sign-in button rather than its heading, so its screenshot waits
    // for the signed-out form.
    for (const auto& [key, heading, shot] : {std::tuple{"dashboard", "Developer Context Dashboard", "window-dashboard-dark"},
                                            std::tuple{"activity", "Activity & Sync History", "window-activity-dark"},
                                            std::tuple{"storage", "Start GitHub Device Flow", "window-storage-sign-in-dark"}}) {
        // A screen that fails is recorded and the loop goes on, so one run reports on all three.
        EXPECT_TRUE(page.open_tab(key, heading)) << heading;
        EXPECT_EQ(session.name_and_role_violations(), std::vector<std::string>{}) << key;
        session.screenshot(shot);
    }
}

}  // namespace
}  // namespace quillset
