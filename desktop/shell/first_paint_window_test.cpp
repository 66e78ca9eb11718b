// test-label: shell
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"

namespace quillset {
namespace {

using namespace std::chrono_literals;
using testing::DesktopSession;

// The start-up time the shell wrote down, one entry per line that says so.
std::vector<long> first_paint_lines(const std::string& log) {
    static const std::regex line("First paint (-?\\d+) ms after start");
    std::vector<long> found;
    for (auto match = std::sregex_iterator(log.begin(), log.end(), line); match != std::sregex_iterator(); ++match) {
        found.push_back(std::stol((*match)[1].str()));
    }
    return found;
}

TEST(FirstPaint, TheShellLogsTheFirstPaintOnceAProcessEvenWhenThePageReloads) {
    DesktopSession session(DesktopSession::Options{.env = {{"QUILLSET_LOG", "quillset::shell=info"}}});
    ASSERT_TRUE(testing::eventually([&] { return !first_paint_lines(session.log_text()).empty(); }))
        << session.log_text();

    // The reloaded page paints again and reports it again.
    session.execute("window.beforeReload = true; location.reload(); return true;");
    ASSERT_TRUE(testing::eventually([&] {
        try {
            return session.execute("return !window.beforeReload && document.readyState === 'complete' && "
                                   "!!window.__QUILLSET_BRIDGE__;") == true;
        } catch (const std::runtime_error&) {
            return false;  // the old page was going away
        }
    }));
    session.execute_async("const done = arguments[0];"
                          "requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => done(true), 50)));");
    // Quitting writes out every line logged before it.
    session.execute("setTimeout(() => window.__QUILLSET_BRIDGE__.invoke('quit_app'), 100); return true;");
    ASSERT_EQ(session.exit_code(60s), 0);

    const auto lines = first_paint_lines(session.log_text());
    ASSERT_EQ(lines.size(), 1u) << session.log_text();
    EXPECT_GT(lines.front(), 0);
}

}  // namespace
}  // namespace quillset
