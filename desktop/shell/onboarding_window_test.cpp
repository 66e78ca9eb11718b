// test-label: ui-window
// The onboarding wizard in the real window: what a first start shows, what finishing and skipping
// leave behind, and a GitHub sign-in against the fake GitHub.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

// Page helpers for a dialog drawn over the shell: controls are found by their text or accessible
// name anywhere on the page, and values are set the way React hears them.
constexpr std::string_view kWizardHelpers = R"js(
window.__onb = {
  find(text) {
    return [...document.querySelectorAll('button, [role="radio"], [role="tab"]')].find(
      (b) => b.textContent.trim() === text || b.getAttribute('aria-label') === text || b.getAttribute('title') === text);
  },
  press(text) {
    const found = this.find(text);
    if (!found || found.disabled) return false;
    found.click();
    return true;
  },
  fill(selector, value) {
    const field = document.querySelector(selector);
    if (!field) return false;
    const prototype = field instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(prototype, 'value').set.call(field, value);
    field.dispatchEvent(new Event(field instanceof HTMLSelectElement ? 'change' : 'input', { bubbles: true }));
    return true;
  },
  wizard() { return document.querySelector('[role="dialog"][aria-label="Welcome to Quillset"]'); },
  text() { return document.body.innerText; },
  look() {
    const root = document.documentElement;
    return {
      dark: root.classList.contains('dark'),
      primary: getComputedStyle(root).getPropertyValue('--primary-color').trim(),
      topTabs: document.querySelectorAll('nav[aria-label="Main Navigation"]').length === 1,
    };
  },
};
)js";

class OnboardingPage {
public:
    explicit OnboardingPage(DesktopSession& session) : session_(session) {}

    void install() { session_.execute(std::string(kWizardHelpers)); }

    // Presses a control once it exists and is enabled.
    bool press(const std::string& text) {
        for (int i = 0; i < 150; ++i) {
            if (session_.execute("return window.__onb.press(arguments[0]);", {text}) == true) {
                std::this_thread::sleep_for(150ms);
                return true;
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }
    bool fill(const std::string& selector, const std::string& value) {
        return session_.execute("return window.__onb.fill(arguments[0], arguments[1]);", {selector, value}) == true;
    }
    bool wizard_open() { return session_.execute("return !!window.__onb.wizard();") == true; }
    nlohmann::json look() { return session_.execute("return window.__onb.look();"); }

    // Waits until the page's text holds `expected`; answers the text seen last.
    std::string wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = 20s) {
        std::string seen;
        for (auto waited = 0ms; waited < timeout; waited += 100ms) {
            seen = session_.execute("return window.__onb.text();").get<std::string>();
            if (seen.find(expected) != std::string::npos) return seen;
            std::this_thread::sleep_for(100ms);
        }
        return seen;
    }
    bool shows(const std::string& expected) { return wait_for_text(expected).find(expected) != std::string::npos; }

    void check_and_photograph(const std::string& name) {
        EXPECT_EQ(session_.name_and_role_violations(), std::vector<std::string>{}) << name;
        session_.screenshot(name);
    }

private:
    DesktopSession& session_;
};

constexpr const char* kStepHeadings[] = {"Welcome to Quillset", "Choose Your Storage Provider", "Track Your First Project & Rules",
                                         "Setup Complete & Ready to Launch"};

// Walks the four steps without connecting storage, photographing each in `theme`.
void photograph_steps(OnboardingPage& page, const std::string& theme, const std::string& project) {
    ASSERT_TRUE(page.shows(kStepHeadings[0]));
    page.check_and_photograph("window-onboarding-environment-" + theme);
    ASSERT_TRUE(page.press("Continue to Storage Setup →"));
    ASSERT_TRUE(page.shows("Sign In with GitHub"));
    page.check_and_photograph("window-onboarding-storage-" + theme);
    ASSERT_TRUE(page.press("Local-Only Mode (Configure Later)"));
    ASSERT_TRUE(page.shows(kStepHeadings[2]));
    if (!project.empty()) ASSERT_TRUE(page.fill("#onb-project-path", project));
    page.check_and_photograph("window-onboarding-project-" + theme);
    ASSERT_TRUE(page.press("Review & Launch →"));
    ASSERT_TRUE(page.shows(kStepHeadings[3]));
    page.check_and_photograph("window-onboarding-launch-" + theme);
}

TEST(OnboardingWindow, AFirstStartRunsTheWizardWhichRegistersTheProjectAndStaysClosedAfterARestart) {
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}, .onboarding_done = false});
    const auto project = session.home() / "projects" / "first-app";
    std::filesystem::create_directories(project);
    std::ofstream(project / "CLAUDE.md") << "# Claude instructions\n";

    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    OnboardingPage page(session);
    page.install();
    ASSERT_TRUE(page.wizard_open());
    EXPECT_EQ(page.look().at("dark"), false);

    // Appearance applies at once, beneath the wizard too.
    ASSERT_TRUE(page.press("Dark"));
    ASSERT_TRUE(page.press("Top Tabs"));
    ASSERT_TRUE(page.press("Select accent Emerald Green"));
    EXPECT_EQ(page.look(), (nlohmann::json{{"dark", true}, {"primary", "#3fb950"}, {"topTabs", true}}));
    ASSERT_NO_FATAL_FAILURE(photograph_steps(page, "dark", project.string()));
    const auto summary = page.wait_for_text("Local-Only Mode");
    EXPECT_NE(summary.find("Dark Mode"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Top Tabs"), std::string::npos) << summary;
    EXPECT_NE(summary.find(project.string()), std::string::npos) << summary;

    ASSERT_TRUE(page.press("Launch Context Explorer →"));
    EXPECT_TRUE(page.shows("CLAUDE.md"));
    EXPECT_FALSE(page.wizard_open());
    const auto projects = session.invoke("list_projects");
    ASSERT_TRUE(projects.ok) << projects.value.dump();
    ASSERT_EQ(projects.value.size(), 1u) << projects.value.dump();
    EXPECT_EQ(projects.value[0].at("localPath"), project.string());
    EXPECT_EQ(projects.value[0].at("storageConnectionId"), nullptr);
    EXPECT_EQ(session.invoke("get_onboarding_version").value, 1);

    // The web engine commits local storage shortly after a write, not at once.
    std::this_thread::sleep_for(2s);
    session.restart();
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    page.install();
    EXPECT_FALSE(page.wizard_open());
    EXPECT_EQ(page.look(), (nlohmann::json{{"dark", true}, {"primary", "#3fb950"}, {"topTabs", true}}));

    // Opened again from the Dashboard: light photographs, then a skip puts back what it found.
    session.execute("window.__QUILLSET_BRIDGE__.__emit('navigate-view', 'dashboard');");
    ASSERT_TRUE(page.press("Launch Onboarding Wizard"));
    ASSERT_TRUE(page.wizard_open());
    ASSERT_TRUE(page.press("Light"));
    ASSERT_TRUE(page.press("Sidebar"));
    ASSERT_TRUE(page.press("Select accent Rose Crimson"));
    EXPECT_EQ(page.look().at("dark"), false);
    ASSERT_NO_FATAL_FAILURE(photograph_steps(page, "light", ""));
    ASSERT_TRUE(page.press("Skip onboarding"));
    for (int i = 0; i < 50 && page.wizard_open(); ++i) std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(page.wizard_open());
    EXPECT_EQ(page.look(), (nlohmann::json{{"dark", true}, {"primary", "#3fb950"}, {"topTabs", true}}));
    EXPECT_EQ(session.execute("return [localStorage.getItem('quillset-theme'), localStorage.getItem('quillset_nav_layout')];"),
              nlohmann::json::array({"dark", "top"}));
}

TEST(OnboardingWindow, ATokenInTheStorageStepConnectsAndFinishingCreatesTheNewRepository) {
    testing::FakeGitHubProgram github({"--token", "ghp_onboarding_test:octo"});
    DesktopSession session(
        DesktopSession::Options{.program_args = github.program_args(), .env = {{"GTK_THEME", "Adwaita"}}, .onboarding_done = false});
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    OnboardingPage page(session);
    page.install();
    ASSERT_TRUE(page.wizard_open());

    ASSERT_TRUE(page.press("Continue to Storage Setup →"));
    ASSERT_TRUE(page.press("Personal Access Token"));
    ASSERT_TRUE(page.fill("input[aria-label='GitHub Personal Access Token']", "ghp_onboarding_test"));
    ASSERT_TRUE(page.press("Connect Token"));
    ASSERT_TRUE(page.shows("Authenticated successfully as @octo!"));
    EXPECT_TRUE(page.shows("Connected as @octo"));
    page.check_and_photograph("window-onboarding-storage-connected-light");

    ASSERT_TRUE(page.fill("input[aria-label='New repository name']", "onboarding-context"));
    ASSERT_TRUE(page.press("Continue to Project Setup →"));
    ASSERT_TRUE(page.press("Review & Launch →"));
    EXPECT_TRUE(page.shows("GitHub (octo/onboarding-context)"));
    // Staged only: nothing is created before the finish.
    const auto before = session.invoke("get_active_storage_connection");
    ASSERT_TRUE(before.ok) << before.value.dump();
    EXPECT_EQ(before.value.at("destinationPath"), nullptr);

    ASSERT_TRUE(page.press("Launch Dashboard & Workspaces →"));
    EXPECT_TRUE(page.shows("Developer Context Dashboard"));
    EXPECT_FALSE(page.wizard_open());
    const auto after = session.invoke("get_active_storage_connection");
    ASSERT_TRUE(after.ok) << after.value.dump();
    EXPECT_EQ(after.value.at("destinationPath"), "octo/onboarding-context");
    const auto repositories = session.invoke("list_github_repositories", {{"connectionId", after.value.at("id")}});
    ASSERT_TRUE(repositories.ok) << repositories.value.dump();
    bool held = false;
    for (const auto& repository : repositories.value) held = held || repository.at("full_name") == "octo/onboarding-context";
    EXPECT_TRUE(held) << repositories.value.dump();
}

}  // namespace
}  // namespace quillset
