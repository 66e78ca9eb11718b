// test-label: ui-window
// The onboarding wizard in the real window: what a first start shows, what finishing and skipping
// leave behind, and a GitHub sign-in against the fake GitHub.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

// The wizard is a dialog over the shell; the shell beneath shows what its choices applied.
bool wizard_open(DesktopSession& session) {
    return session.execute("return !!document.querySelector('[role=\"dialog\"][aria-label=\"Welcome to Quillset\"]');") == true;
}

nlohmann::json look(DesktopSession& session) {
    return session.execute(
        "const root = document.documentElement; return {"
        "  dark: root.classList.contains('dark'),"
        "  primary: getComputedStyle(root).getPropertyValue('--primary-color').trim(),"
        "  topTabs: document.querySelectorAll('nav[aria-label=\"Main Navigation\"]').length === 1};");
}

bool shows(testing::WindowPage& page, const std::string& expected) {
    return page.wait_for_text(expected).find(expected) != std::string::npos;
}

void check_and_photograph(DesktopSession& session, const std::string& name) {
    EXPECT_EQ(session.name_and_role_violations(), std::vector<std::string>{}) << name;
    session.screenshot(name);
}

constexpr const char* kStepHeadings[] = {"Welcome to Quillset", "Choose Your Storage Provider", "Track Your First Project & Rules",
                                         "Setup Complete & Ready to Launch"};

// Walks the four steps without connecting storage, photographing each in `theme`.
void photograph_steps(DesktopSession& session, const std::string& theme, const std::string& project) {
    testing::WindowPage page(session);
    ASSERT_TRUE(shows(page, kStepHeadings[0]));
    check_and_photograph(session, "window-onboarding-environment-" + theme);
    ASSERT_TRUE(page.press("Continue to Storage Setup →"));
    ASSERT_TRUE(shows(page, "Sign In with GitHub"));
    check_and_photograph(session, "window-onboarding-storage-" + theme);
    ASSERT_TRUE(page.press("Local-Only Mode (Configure Later)"));
    ASSERT_TRUE(shows(page, kStepHeadings[2]));
    if (!project.empty()) { ASSERT_TRUE(page.type("#onb-project-path", project)); }
    check_and_photograph(session, "window-onboarding-project-" + theme);
    ASSERT_TRUE(page.press("Review & Launch →"));
    ASSERT_TRUE(shows(page, kStepHeadings[3]));
    check_and_photograph(session, "window-onboarding-launch-" + theme);
}

TEST(OnboardingWindow, AFirstStartRunsTheWizardWhichRegistersTheProjectAndStaysClosedAfterARestart) {
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}, .onboarding_done = false});
    const auto project = session.home() / "projects" / "first-app";
    std::filesystem::create_directories(project);
    std::ofstream(project / "CLAUDE.md") << "# Claude instructions\n";

    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    testing::WindowPage page(session);
    ASSERT_TRUE(wizard_open(session));
    EXPECT_EQ(look(session).at("dark"), false);

    // Appearance applies at once, beneath the wizard too.
    ASSERT_TRUE(page.press("Dark"));
    ASSERT_TRUE(page.press("Top Tabs"));
    ASSERT_TRUE(page.press("Select accent Emerald Green"));
    EXPECT_EQ(look(session), (nlohmann::json{{"dark", true}, {"primary", "#3fb950"}, {"topTabs", true}}));
    ASSERT_NO_FATAL_FAILURE(photograph_steps(session, "dark", project.string()));
    const auto summary = page.wait_for_text("Local-Only Mode");
    EXPECT_NE(summary.find("Dark Mode"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Top Tabs"), std::string::npos) << summary;
    EXPECT_NE(summary.find(project.string()), std::string::npos) << summary;

    // The wizard closes once the project is registered, which reads its folder off the window's thread.
    ASSERT_TRUE(page.press("Launch Context Explorer →"));
    EXPECT_TRUE(testing::eventually([&] { return !wizard_open(session); }));
    EXPECT_TRUE(shows(page, "CLAUDE.md"));
    const auto projects = session.invoke("list_projects");
    ASSERT_TRUE(projects.ok) << projects.value.dump();
    ASSERT_EQ(projects.value.size(), 1u) << projects.value.dump();
    EXPECT_EQ(projects.value[0].at("localPath"), project.string());
    EXPECT_EQ(projects.value[0].at("storageConnectionId"), nullptr);
    EXPECT_EQ(session.invoke("get_onboarding_version").value, 1);

    session.restart();
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    EXPECT_FALSE(wizard_open(session));
    EXPECT_EQ(look(session), (nlohmann::json{{"dark", true}, {"primary", "#3fb950"}, {"topTabs", true}}));

    // Opened again from Settings: light photographs, then a skip puts back what it found.
    ASSERT_TRUE(page.open_tab("settings", "Application Settings"));
    ASSERT_TRUE(page.press("About & Onboarding"));
    ASSERT_TRUE(page.press("Relaunch Onboarding Setup Wizard"));
    ASSERT_TRUE(testing::eventually([&] { return wizard_open(session); }));
    ASSERT_TRUE(page.press("Light"));
    ASSERT_TRUE(page.press("Sidebar"));
    ASSERT_TRUE(page.press("Select accent Rose Crimson"));
    EXPECT_EQ(look(session).at("dark"), false);
    ASSERT_NO_FATAL_FAILURE(photograph_steps(session, "light", ""));
    ASSERT_TRUE(page.press("Skip onboarding"));
    EXPECT_TRUE(testing::eventually([&] { return !wizard_open(session); }));
    EXPECT_EQ(look(session), (nlohmann::json{{"dark", true}, {"primary", "#3fb950"}, {"topTabs", true}}));
    EXPECT_EQ(session.execute("return [localStorage.getItem('quillset-theme'), localStorage.getItem('quillset_nav_layout')];"),
              nlohmann::json::array({"dark", "top"}));
}

TEST(OnboardingWindow, ATokenInTheStorageStepConnectsAndFinishingCreatesTheNewRepository) {
    testing::FakeGitHubProgram github({"--token", "ghp_onboarding_test:octo"});
    DesktopSession session(
        DesktopSession::Options{.program_args = github.program_args(), .env = {{"GTK_THEME", "Adwaita"}}, .onboarding_done = false});
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    testing::WindowPage page(session);
    ASSERT_TRUE(wizard_open(session));

    ASSERT_TRUE(page.press("Continue to Storage Setup →"));
    ASSERT_TRUE(page.press("Personal Access Token"));
    ASSERT_TRUE(page.type("input[aria-label='GitHub Personal Access Token']", "ghp_onboarding_test"));
    ASSERT_TRUE(page.press("Connect Token"));
    ASSERT_TRUE(shows(page, "Authenticated successfully as @octo!"));
    EXPECT_TRUE(shows(page, "Connected as @octo"));
    check_and_photograph(session, "window-onboarding-storage-connected-light");

    ASSERT_TRUE(page.type("input[aria-label='New repository name']", "onboarding-context"));
    ASSERT_TRUE(page.press("Continue to Project Setup →"));
    ASSERT_TRUE(page.press("Review & Launch →"));
    EXPECT_TRUE(shows(page, "GitHub (octo/onboarding-context)"));
    // Staged only: nothing is created before the finish.
    const auto before = session.invoke("get_active_storage_connection");
    ASSERT_TRUE(before.ok) << before.value.dump();
    EXPECT_EQ(before.value.at("destinationPath"), nullptr);

    ASSERT_TRUE(page.press("Launch Dashboard & Workspaces →"));
    EXPECT_TRUE(testing::eventually([&] { return !wizard_open(session); }));
    EXPECT_TRUE(shows(page, "Developer Context Dashboard"));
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
