#pragma once

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "testing/desktop_session.hpp"

namespace quillset::testing {

// WebDriver's key values for `DesktopSession::press_keys`.
namespace webdriver_keys {
inline const std::string tab = "\xEE\x80\x84";      // U+E004
inline const std::string control = "\xEE\x80\x89";  // U+E009
inline const std::string escape = "\xEE\x80\x8C";   // U+E00C
}  // namespace webdriver_keys

// What a window test does on the page, as a user would see and do it: read
// the screen's text, press buttons by their text or accessible name, type into
// fields and choose options the way React hears it, switch tabs. Waits poll
// the page; none is a timed assertion. What reloads the page or sends it an
// event first waits until the page listens (`DesktopSession::wait_until_listening`).
class WindowPage {
public:
    explicit WindowPage(DesktopSession& session) : session_(&session) {}

    // The text of the screen (the main element) and of any open dialog.
    std::string text();
    // Waits until the text holds `expected`; answers the text seen last.
    std::string wait_for_text(const std::string& expected, std::chrono::milliseconds timeout = std::chrono::seconds(20));
    // Waits until the script's expression is truthy; its last value.
    nlohmann::json wait_until(const std::string& expression, std::chrono::milliseconds timeout = std::chrono::seconds(20),
                              const nlohmann::json& args = nlohmann::json::array());
    // Clicks the first enabled button whose text or accessible name is `name`,
    // waiting for one to appear; false when none did. Inside an open dialog
    // when `in_dialog`.
    bool press(const std::string& name, bool in_dialog = false);
    // Sets an input's or text area's value and tells React.
    bool type(const std::string& css_selector, const std::string& value);
    // Picks the option of the select named `label` (its aria-label or its
    // label's own text) and tells React; inside the open dialog when `in_dialog`.
    bool choose(const std::string& label, const std::string& value, bool in_dialog = false);
    // Loads the page again (after `before`, a script run first) and waits until it listens.
    bool reload(const std::string& before = "");
    // Sends the shell's "navigate-view" event for the tab, as the tray does.
    void navigate(const std::string& key);
    // Switches tabs as the shell's "navigate-view" event does; waits for the heading.
    bool open_tab(const std::string& key, const std::string& heading);
    // Scrolls the first element the selector finds to the middle of the view (before a picture).
    void scroll_into_view(const std::string& css_selector);
    // Whether a dialog is open, and the text of the topmost one.
    bool dialog_open();
    std::string dialog_text();

private:
    nlohmann::json run(const std::string& body, const nlohmann::json& args = nlohmann::json::array());

    DesktopSession* session_;
};

}  // namespace quillset::testing
