// test-label: ui-window
// The Diagnostics screen's badges, long values and log lines in the real window, in both themes.
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/window_page.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;
using testing::WindowPage;

// What the screen shows of its badges and log: the badge texts that do not fit their badge, and
// the log lines as shown.
struct DiagnosticsShown {
    std::vector<std::string> clipped_badges;
    std::vector<std::string> log_lines;
};

DiagnosticsShown diagnostics_shown(DesktopSession& session) {
    const auto shown = session.execute(
        "const main = document.querySelector('main');"
        "return {clipped: [...main.querySelectorAll('.qs-badge')]"
        "          .filter((b) => b.scrollWidth > b.clientWidth + 1).map((b) => b.textContent),"
        "        lines: [...main.querySelectorAll('.diag-log-line')].map((l) => l.textContent)};");
    return {shown.at("clipped").get<std::vector<std::string>>(), shown.at("lines").get<std::vector<std::string>>()};
}

TEST(DiagnosticsWindowTest, BadgesShowTheirWholeTextAndTheLogShowsEachPlainLineOnceInBothThemes) {
    // Standard output is no terminal here and NO_COLOR is unset: the colours of a terminal must
    // not reach the log the screen shows.
    DesktopSession::Options options;
    options.env = {{"GTK_THEME", "Adwaita"}, {"NO_COLOR", ""}};
    DesktopSession session(std::move(options));
    WindowPage page(session);
    session.request_window_size(1280, 1000);
    for (const std::string theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ASSERT_TRUE(page.reload("localStorage.setItem('quillset-theme', '" + theme + "')"));
        ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
        ASSERT_TRUE(page.open_tab("diagnostics", "System Health & Diagnostics"));
        ASSERT_EQ(page.wait_until("document.querySelectorAll('.diag-build-row').length > 0 && "
                                  "document.querySelectorAll('.diag-log-line').length > 0"),
                  true);

        const DiagnosticsShown shown = diagnostics_shown(session);
        EXPECT_EQ(shown.clipped_badges, std::vector<std::string>{});
        // One line an event: no two share their microsecond time stamp, whatever form they take.
        std::set<std::string> stamps;
        for (const std::string& line : shown.log_lines) {
            EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
            EXPECT_TRUE(stamps.insert(line.substr(0, line.find(' '))).second) << ::testing::PrintToString(shown.log_lines);
        }
        EXPECT_EQ(session.name_and_role_violations(), std::vector<std::string>{});

        page.scroll_into_view("section[aria-label=\"Build Configuration\"]");
        session.screenshot("window-diagnostics-badges-" + theme);
        page.scroll_into_view(".diag-logs");
        session.screenshot("window-diagnostics-log-" + theme);
    }
}

}  // namespace
}  // namespace quillset
