// test-label: ui-window
// The top tabs in the real window, at the default size, at 1400 px and at the
// smallest size the window allows, in both themes: each tab is clicked where
// its label shows, as a user clicks, and the chosen tab is then wholly in view,
// however it was chosen.
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/desktop_session.hpp"
#include "testing/eventually.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"
#include "testing/window_projects.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::DesktopSession;
using testing::WindowPage;

// Waits until the strip has stopped scrolling, then answers where the tab's
// shown label is, whether it lies wholly inside the strip, and whether a
// click at its middle lands on the tab (not on an arrow or a neighbour).
const std::string kTopTabGeometry = R"(
const [key, done] = arguments;
const strip = document.querySelector('.header-tabs');
const tab = strip?.querySelector(`[data-tab="${key}"]`);
if (!tab) return done(null);
let last = NaN, still = 0;
const look = () => {
  if (strip.scrollLeft === last) still += 1; else { still = 0; last = strip.scrollLeft; }
  if (still < 4) return requestAnimationFrame(look);
  const area = strip.getBoundingClientRect();
  const label = [...tab.querySelectorAll('span')].find((span) => span.getClientRects().length > 0);
  const box = label.getBoundingClientRect();
  const inside = (r) => r.left >= area.left - 0.5 && r.right <= area.right + 0.5 && r.width > 0;
  const lands = (x, y) => tab.contains(document.elementFromPoint(x, y));
  const t = tab.getBoundingClientRect();
  const ty = t.top + t.height / 2;
  done({
    x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2),
    labelInView: inside(box) && lands(box.left + box.width / 2, box.top + box.height / 2),
    tabInView: inside(t) && lands(t.left + 2, ty) && lands(t.right - 2, ty),
    active: tab.getAttribute('aria-current') === 'page',
    toLeft: box.left + box.width / 2 < area.left + area.width / 2,
    width: window.innerWidth,
  });
};
look();
)";

// The middle of the shown arrow on that side, or null.
const std::string kTopTabArrow = R"(
const arrow = document.querySelector(`.header-nav [aria-label="Scroll navigation tabs ${arguments[0]}"]`);
if (!arrow || arrow.hasAttribute('data-reserved')) return null;
const r = arrow.getBoundingClientRect();
return {x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2)};
)";

// Whether the tab becomes the chosen one.
bool chosen(DesktopSession& session, const std::string& key) {
    return testing::eventually([&] {
        return session.execute("return document.querySelector(`.header-tabs [data-tab=\"${arguments[0]}\"]`)"
                               "?.getAttribute('aria-current') === 'page';",
                               {key}) == true;
    });
}

const std::vector<std::string> kTopTabsVisited{"dashboard", "projects", "explorer", "storage",     "activity",
                                     "shortcuts", "desktop",  "settings", "diagnostics", "dashboard"};

TEST(TabsWindowTest, EveryTopTabIsClickedOnItsLabelAndTheChosenTabIsWhollyInView) {
    testing::TempDir folders;
    const fs::path widgets = folders / "widgets";
    const fs::path gadgets = folders / "gadgets";
    testing::write_git_project(widgets, "acme/widgets");
    testing::write_git_project(gadgets, "acme/gadgets");
    DesktopSession session;
    WindowPage page(session);
    ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
    testing::register_on_icloud_store(session, folders / "store", {widgets, gadgets});

    for (const std::string theme : {"light", "dark"}) {
        // The layout with both the sidebar's menu button and the tabs leaves the tabs the least room.
        ASSERT_TRUE(page.reload("localStorage.setItem('quillset-theme', '" + theme
                                + "'); localStorage.setItem('quillset_nav_layout', 'both');"));
        ASSERT_EQ(session.wait_for_screen(30s), "AI Context Workspace");
        // The default size, 1400 px, and the smallest the window allows (a smaller request is held at it).
        for (const int requested : {1080, 1400, 600}) {
            session.request_window_size(requested, 720);
            const int width = session.window_size().first;
            ASSERT_EQ(page.wait_until("window.innerWidth === arguments[0]", 20s, {width}), true) << requested;
            int arrow_presses = 0;
            for (const auto& key : kTopTabsVisited) {
                const std::string where = theme + " " + std::to_string(width) + " px, tab " + key;
                json tab = session.execute_async(kTopTabGeometry, {key});
                ASSERT_TRUE(tab.is_object()) << where;
                // A tab out of view is brought in with the arrow on its side, as a user would.
                for (int press = 0; !tab["labelInView"].get<bool>() && press < 8; ++press) {
                    const json arrow = session.execute(kTopTabArrow, {tab["toLeft"].get<bool>() ? "left" : "right"});
                    ASSERT_TRUE(arrow.is_object()) << where << ": its label is not in view and no arrow leads to it";
                    session.click_at(arrow["x"].get<int>(), arrow["y"].get<int>());
                    ++arrow_presses;
                    tab = session.execute_async(kTopTabGeometry, {key});
                }
                ASSERT_TRUE(tab["labelInView"].get<bool>()) << where;
                session.click_at(tab["x"].get<int>(), tab["y"].get<int>());
                // The page renders the choice when it gets to it: wait for it, then for the strip to settle.
                EXPECT_TRUE(chosen(session, key)) << where << ": the click on its label did not choose it";
                tab = session.execute_async(kTopTabGeometry, {key});
                EXPECT_TRUE(tab["tabInView"].get<bool>()) << where << ": the chosen tab is not wholly in view";
            }
            // A tab chosen elsewhere (the sidebar, the tray, a screen's link) is brought wholly into view too.
            for (auto key = kTopTabsVisited.rbegin(); key != kTopTabsVisited.rend(); ++key) {
                page.navigate(*key);
                EXPECT_TRUE(chosen(session, *key)) << theme << " " << width << " px, tab " << *key;
                const json tab = session.execute_async(kTopTabGeometry, {*key});
                EXPECT_TRUE(tab["active"].get<bool>() && tab["tabInView"].get<bool>())
                    << theme << " " << width << " px, tab " << *key << " chosen elsewhere: " << tab.dump();
            }
            // Where the window is wide enough, every tab shows at once.
            if (width >= 1080) {
                EXPECT_EQ(arrow_presses, 0) << theme << " " << width;
            }
            session.screenshot("window-tabs-" + std::to_string(width) + "-" + theme);
        }
        session.request_window_size(1080, 720);
    }
}

}  // namespace
}  // namespace quillset
