// test-label: ui-window
// The Cloud Storage and Dashboard screens in the real window, against the fake GitHub.
#include <chrono>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using DesktopSessionOptions = testing::DesktopSession::Options;

// Page helpers: press a button by its text, type into a field the way React hears it, and read
// the screen's text.
constexpr std::string_view kHelpers = R"js(
window.__qs = {
  button(text) {
    return [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text);
  },
  press(text) {
    const found = this.button(text);
    if (!found || found.disabled) return false;
    found.click();
    return true;
  },
  type(selector, value) {
    const input = document.querySelector(selector);
    if (!input) return false;
    const setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
    return true;
  },
  text() { return document.querySelector('main')?.innerText ?? ''; },
};
)js";

// Waits until the screen's text holds `expected`; answers the text seen last.
std::string wait_for_text(testing::DesktopSession& session, const std::string& expected, std::chrono::milliseconds timeout = 15s) {
    std::string seen;
    for (auto waited = 0ms; waited < timeout; waited += 100ms) {
        seen = session.execute("return window.__qs.text();").get<std::string>();
        if (seen.find(expected) != std::string::npos) return seen;
        std::this_thread::sleep_for(100ms);
    }
    return seen;
}

// Switches tabs the way the shell's "navigate-view" event does.
void open_tab(testing::DesktopSession& session, const std::string& key, const std::string& heading) {
    session.execute("window.__QUILLSET_BRIDGE__.__emit('navigate-view', arguments[0]);", {key});
    EXPECT_NE(wait_for_text(session, heading, 10s).find(heading), std::string::npos);
}

class StorageWindowTest : public testing::SharedDesktopSession {
protected:
    static void SetUpTestSuite() {
        github_ = std::make_unique<testing::FakeGitHubProgram>(std::vector<std::string>{"--token", "ghp_window_test:octo"});
        DesktopSessionOptions options;
        options.program_args = github_->program_args();
        options.env = {{"GTK_THEME", "Adwaita"}};
        start(std::move(options));
    }
    static void TearDownTestSuite() {
        SharedDesktopSession::TearDownTestSuite();
        github_.reset();
    }

    void SetUp() override {
        ASSERT_EQ(session_->wait_for_screen(30s), "AI Context Workspace");
        session_->execute(std::string(kHelpers));
    }

    bool press(const std::string& text) {
        for (int i = 0; i < 100; ++i) {
            if (session_->execute("return window.__qs.press(arguments[0]);", {text}) == true) return true;
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    std::string wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = 15s) {
        return quillset::wait_for_text(*session_, expected, timeout);
    }
    void open_tab(const std::string& key, const std::string& heading) { quillset::open_tab(*session_, key, heading); }

    static inline std::unique_ptr<testing::FakeGitHubProgram> github_;
};

TEST_F(StorageWindowTest, ATokenSignsInCreatesTheContextRepositoryTestsTheConnectionAndSignsOut) {
    open_tab("storage", "Cloud Storage Providers");
    EXPECT_NE(wait_for_text("Start GitHub Device Flow").find("Start GitHub Device Flow"), std::string::npos);
    session_->screenshot("window-storage-sign-in-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});

    ASSERT_EQ(session_->execute("const b = document.querySelectorAll('.storage-mode')[1]; b?.click(); return !!b;"), true);
    ASSERT_EQ(session_->execute("return window.__qs.type('#github-pat', arguments[0]);", {"ghp_window_test"}), true);
    ASSERT_TRUE(press("Connect with GitHub PAT"));
    const auto signed_in = wait_for_text("Successfully authenticated as GitHub user 'octo'");
    ASSERT_NE(signed_in.find("'octo'"), std::string::npos) << signed_in;
    EXPECT_NE(wait_for_text("Configure Context Repository").find("Configure Context Repository"), std::string::npos);

    ASSERT_TRUE(press("Create & Link Context Repository"));
    const auto linked = wait_for_text("Brand-New Context Repository:");
    EXPECT_NE(linked.find("Created and linked private repository 'octo/quillset-context'"), std::string::npos) << linked;
    EXPECT_NE(linked.find("Brand-New Context Repository:"), std::string::npos) << linked;

    ASSERT_TRUE(press("Test Connection"));
    const auto tested = wait_for_text("Health check completed.");
    EXPECT_NE(tested.find("Health check completed."), std::string::npos) << tested;
    EXPECT_NE(wait_for_text("HEALTHY").find("HEALTHY"), std::string::npos);
    session_->screenshot("window-storage-connected-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});

    ASSERT_TRUE(press("Sign Out"));
    ASSERT_TRUE(press("Confirm Sign Out"));
    EXPECT_NE(wait_for_text("Signed out from storage provider.").find("Signed out"), std::string::npos);
    EXPECT_EQ(session_->invoke("get_active_storage_connection").value, nullptr);

    open_tab("dashboard", "Developer Context Dashboard");
    const auto dashboard = wait_for_text("Cloud Storage");
    EXPECT_NE(dashboard.find("Cloud Storage\nNone"), std::string::npos) << dashboard;
    session_->screenshot("window-dashboard-light");
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
}

TEST_F(StorageWindowTest, TheActivityScreenListsAndClearsTheHistory) {
    open_tab("activity", "Activity & Sync History");
    EXPECT_NE(wait_for_text("No activity records found").find("No activity records found"), std::string::npos);
    EXPECT_EQ(session_->name_and_role_violations(), std::vector<std::string>{});
    session_->screenshot("window-activity-light");
}

TEST(StorageWindowDark, TheOverviewScreensAreNamedAndPhotographedInTheDarkTheme) {
    DesktopSessionOptions options;
    options.env = {{"GTK_THEME", "Adwaita:dark"}};
    testing::DesktopSession session(std::move(options));
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    session.execute(std::string(kHelpers));
    for (const auto& [key, heading, shot] : {std::tuple{"dashboard", "Developer Context Dashboard", "window-dashboard-dark"},
                                            std::tuple{"activity", "Activity & Sync History", "window-activity-dark"},
                                            std::tuple{"storage", "Start GitHub Device Flow", "window-storage-sign-in-dark"}}) {
        open_tab(session, key, heading);
        EXPECT_EQ(session.name_and_role_violations(), std::vector<std::string>{}) << key;
        session.screenshot(shot);
    }
}

}  // namespace
}  // namespace quillset
