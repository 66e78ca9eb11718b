#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/provider/http/http_client.hpp"
#include "testing/child_process.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// The real program in a real window: its own Xvfb display, D-Bus session bus
// with an unlocked keyring (the Secret Service), HOME and data folder, driven
// through WebKitWebDriver with "--automation".
// One per suite; cases share it. Its XDG folders hold a download folder and a
// default handler for http and https addresses that only records them.
class DesktopSession {
public:
    struct Options {
        std::vector<std::string> program_args{};
        std::map<std::string, std::string> env{};
        // Runs once the display and the bus exist, before the program starts
        // (to seed the data folder or put peers on the bus).
        std::function<void(DesktopSession&)> before_start{};
        // Another WebKitGTK browser driven in the program's place (benchmarks
        // compare with one); the session then waits for no bridge.
        std::optional<std::filesystem::path> browser = std::nullopt;
        // The program file to start in place of the build's own (a copy an update may replace).
        std::optional<std::filesystem::path> program_file = std::nullopt;
        // Stores the onboarding as done before the first start, as finishing the
        // wizard does, so that the page opens on its screens; a test of the
        // wizard itself turns it off.
        bool onboarding_done = true;
    };

    // The program this build made.
    static std::filesystem::path program();

    DesktopSession();
    explicit DesktopSession(Options options);
    ~DesktopSession();

    // The answer of one bridge call made by the page.
    struct Answer {
        bool ok = false;
        nlohmann::json value;  // the result, or the error value as the page received it
    };
    Answer invoke(const std::string& command, const nlohmann::json& args = nlohmann::json::object());

    // Runs a script in the page; its return value.
    nlohmann::json execute(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    // Runs a script that calls its last argument with the result.
    nlohmann::json execute_async(const std::string& script, const nlohmann::json& args = nlohmann::json::array());
    std::string url();
    // Asks the view to load an address (what a test driving the page may try).
    void navigate(const std::string& url);

    // The program's exit code once it ended, waiting up to `timeout`.
    std::optional<int> exit_code(std::chrono::milliseconds timeout);
    // Sends the window manager's close request to the main window.
    void request_close();
    // Whether the main window is mapped (shown) on the display.
    bool window_mapped();
    // The X ids of the main windows mapped now.
    std::vector<unsigned long> mapped_windows();
    // The unique bus name that owns `name` now; empty when none does. A program
    // that started again in place of itself owns its names under a new one.
    std::string bus_name_owner(const std::string& name);
    // The window's size as the driver reports it, and asking for another one.
    std::pair<int, int> window_size();
    void request_window_size(int width, int height);

    // Quits the program through the page and starts it again on the same
    // HOME and data folder.
    void restart();
    // Loads the page again (after `before`, a script run first) and waits until it listens.
    bool reload(const std::string& before = "");
    // Waits until the page says its shell is mounted and listening (its frame
    // carries data-shell="listening"): an event or a command sent before may
    // reach a page that cannot hear it yet. Every start waits for it, and so
    // does every helper that loads the page again or sends it an event.
    bool wait_until_listening(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Waits up to `timeout` for the page to show a screen (its heading).
    std::string wait_for_screen(std::chrono::milliseconds timeout);
    // Clicks the first element the CSS selector finds, as a user would, once
    // it is there (up to 10 s).
    void click(const std::string& css_selector);
    // Clicks the primary mouse button at a point of the view (CSS pixels from
    // its top left), whatever is drawn there.
    void click_at(int x, int y);
    // Types the text into the first element the CSS selector finds, as a user
    // would, once it is there (up to 10 s).
    void send_keys(const std::string& css_selector, const std::string& text);
    // Presses the keys together and lets them go, on whatever has the focus;
    // WebDriver's key values ("\uE009" is Control).
    void press_keys(const std::vector<std::string>& keys);

    // Addresses the program handed to the default browser, in order.
    std::vector<std::string> opened_urls();
    const std::filesystem::path& download_dir() const { return download_dir_; }

    // Saves the window's picture as build/screenshots/window/<name>.png.
    std::filesystem::path screenshot(const std::string& name);
    // Waits until the page has settled: no load under way (a region marked
    // aria-busy, a progress bar with no value, a spinner on a disabled
    // control) and no fade or transition running, on two frames in a row.
    // Empty once settled; else what kept it busy when `timeout` passed.
    std::string wait_until_settled(std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Critical and serious axe-core findings about names and roles on the
    // page, one "rule: target" text each, read once the page has settled.
    std::vector<std::string> name_and_role_violations();
    // The same, and the colour contrast of text against its ground.
    std::vector<std::string> accessibility_violations();
    // Starts the program again beside the running one; its exit code.
    int second_start();

    const std::filesystem::path& data_dir() const { return data_dir_; }
    const std::filesystem::path& home() const { return home_.path(); }
    std::string display() const { return display_; }
    std::map<std::string, std::string> program_env() const;
    const std::string& bus_address() const { return bus_address_; }
    // Everything the program logged so far.
    std::string log_text() const;

private:
    // Critical and serious axe-core findings of the rules with these tags.
    std::vector<std::string> axe_violations(const std::vector<std::string>& tags);
    // Runs the script file in the page unless it defined `global` already.
    void load_script(const std::string& global, const std::filesystem::path& file);
    void start_program();
    // Starts a driver and asks it once for a session, which starts the program.
    void start_session();
    // What the driver (and the program it started) wrote, and what the program logged.
    std::string start_report();
    // Runs the WebDriver element action ("click", "value") on the first element the selector finds.
    void on_element(const std::string& css_selector, const std::string& action, const nlohmann::json& body);
    nlohmann::json webdriver(http::HttpMethod method, const std::string& path, const nlohmann::json& body,
                             std::chrono::milliseconds timeout = std::chrono::seconds(120));

    TempDir home_;
    Options options_;
    std::filesystem::path data_dir_;
    std::filesystem::path download_dir_;
    std::filesystem::path opened_urls_file_;
    std::filesystem::path wrapper_;
    std::filesystem::path exit_file_;
    std::string display_;
    std::string bus_address_;
    std::optional<ChildProcess> xvfb_;
    std::optional<ChildProcess> bus_;
    std::optional<ChildProcess> keyring_;
    std::optional<ChildProcess> driver_;
    http::HttpClient client_;
    std::string base_url_;
    std::string session_;
};

// The fake GitHub as a program of its own on 127.0.0.1, for the real
// program's --github-api-url and --github-web-url (under --automation).
class FakeGitHubProgram {
public:
    // Arguments: "--token", "TOKEN:LOGIN", "--repository", "OWNER/NAME" and
    // "--device-interval", "SECONDS" pairs.
    explicit FakeGitHubProgram(std::vector<std::string> arguments = {});

    const std::string& api_url() const { return api_url_; }
    const std::string& web_url() const { return web_url_; }
    // The real program's arguments that point it at this fake.
    std::vector<std::string> program_args() const {
        return {"--github-api-url", api_url_, "--github-web-url", web_url_};
    }
    // The user approves the device flow's user code for the account; false when the fake handed out no such code.
    bool approve_device_code(const std::string& user_code, const std::string& login);
    // Every file at the head of the repository's branch: path -> content.
    std::map<std::string, std::string> files(const std::string& owner, const std::string& repo,
                                             const std::string& branch = "main");

private:
    nlohmann::json control(const std::string& route, const nlohmann::json& body, int& status);

    ChildProcess process_;
    http::HttpClient client_;
    std::string api_url_;
    std::string web_url_;
};

// A suite whose cases share one session; its SetUpTestSuite calls `start`.
// Each case starts on the page as a fresh start shows it, whatever the case
// before it left open: the page loaded again, or the program started again
// where a case ended it; a suite's own preparation goes in `SetUpCase`.
class SharedDesktopSession : public ::testing::Test {
protected:
    static void start(DesktopSession::Options options = {}) {
        session_ = std::make_unique<DesktopSession>(std::move(options));
        fresh_ = true;
    }
    static void TearDownTestSuite() { session_.reset(); }
    void SetUp() final {
        if (!std::exchange(fresh_, false)) {
            if (session_->exit_code(std::chrono::milliseconds(0))) {
                session_->restart();
            } else {
                ASSERT_TRUE(session_->reload()) << "the page did not load again";
            }
        }
        SetUpCase();
    }
    virtual void SetUpCase() {}
    static inline std::unique_ptr<DesktopSession> session_;
    static inline bool fresh_ = false;  // the page is as the start left it
};

}  // namespace quillset::testing
