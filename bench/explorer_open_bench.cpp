// Opening a project of 1,000 context files in the Context Explorer until its
// tree lists every file, against `scan_project_context` of the same project
// through the bridge, in one program in the same run. Both are timed inside the
// page (performance.now), so the driver's round trips count for neither, and
// they take turns, so that a change in the machine's load falls on both alike.
// Counters: the mean of each, their ratio and the load average.
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "bench/paired_figures.hpp"
#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

constexpr int kFiles = 1000;

// One program with one registered project of kFiles context files.
struct Workspace {
    quillset::testing::TempDir folder;
    std::unique_ptr<DesktopSession> session;
    std::string project_id;

    Workspace() {
        const fs::path project = folder / "thousand";
        quillset::testing::write_test_file(project / ".git/config",
                                           "[remote \"origin\"]\n\turl = https://github.com/acme/thousand.git\n");
        for (int i = 0; i < kFiles; ++i) {
            quillset::testing::write_test_file(project / fmt::format(".agents/group-{}/rule-{:04}.md", i % 10, i),
                                               fmt::format("# Rule {}\n\nKeep it short.\n", i));
        }
        session = std::make_unique<DesktopSession>(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}});
        session->wait_for_screen(60s);
        const auto registered = session->invoke("register_project", {{"localPath", project.native()}});
        if (!registered.ok) throw std::runtime_error("registering failed: " + registered.value.dump());
        project_id = registered.value.at("id").get<std::string>();
        // The Projects screen lists what it loaded: load it again.
        quillset::testing::WindowPage(*session).reload();
        session->wait_for_screen(60s);
    }
};

Workspace& workspace() {
    static Workspace shared;
    return shared;
}

// Milliseconds from a click on the project's card until the tree lists every
// file; negative when it never did.
double open_explorer_ms(DesktopSession& session) {
    // The tree draws the rows in view and keeps room for the others: it lists every
    // file once a file row shows and the list is tall enough to hold them all.
    const auto elapsed = session.execute_async(
        R"js(const [files, done] = arguments;
        const card = document.querySelector('[aria-label="Open thousand"]');
        const start = performance.now();
        card.click();
        const look = () => {
          const row = document.querySelector('[role="treeitem"][aria-label$=".md"]');
          const tree = document.querySelector('[role="tree"]');
          if (row && tree && tree.offsetHeight >= files * row.offsetHeight) return done(performance.now() - start);
          if (performance.now() - start > 120000) return done(-1);
          requestAnimationFrame(look);
        };
        look();)js",
        {kFiles});
    return elapsed.get<double>();
}

// Scrolled to its end, the tree draws the last file.
bool tree_reaches_last_file(DesktopSession& session) {
    return session.execute_async(
               R"js(const [last, done] = arguments;
               const pane = document.querySelector('[role="tree"]').parentElement;
               pane.scrollTop = pane.scrollHeight;
               let frames = 0;
               const look = () => {
                 if (document.querySelector(`[role="treeitem"][aria-label="${last}"]`)) return done(true);
                 if (++frames > 300) return done(false);
                 requestAnimationFrame(look);
               };
               requestAnimationFrame(look);)js",
               {fmt::format(".agents/group-9/rule-{:04}.md", kFiles - 1)}) == true;
}

// Milliseconds of one `scan_project_context` through the bridge; negative when it failed.
double scan_ms(DesktopSession& session, const std::string& project_id) {
    return session
        .execute_async(R"js(const [projectId, done] = arguments;
            const start = performance.now();
            window.__QUILLSET_BRIDGE__.invoke('scan_project_context', {projectId}).then(
              () => done(performance.now() - start), () => done(-1));)js",
                       {project_id})
        .get<double>();
}

void BM_ExplorerOpenAgainstScan(benchmark::State& state) {
    Workspace& shared = workspace();
    DesktopSession& session = *shared.session;
    quillset::testing::WindowPage page(session);
    quillset::bench::PairedFigures figures("open_ms", "scan_ms");
    for (auto _ : state) {
        if (!page.open_tab("projects", "Registered Projects (1)")) {
            state.SkipWithError("the Projects screen did not list the project");
            break;
        }
        // The Projects screen runs no scan, so the bridge is idle for this one.
        const double scan = scan_ms(session, shared.project_id);
        if (scan < 0) {
            state.SkipWithError("the scan failed");
            break;
        }
        const double open = open_explorer_ms(session);
        if (open < 0) {
            state.SkipWithError("the tree never listed every file");
            break;
        }
        if (!tree_reaches_last_file(session)) {
            state.SkipWithError("scrolled to its end, the tree did not show the last file");
            break;
        }
        state.SetIterationTime(open / 1000.0);
        figures.add(open, scan);
    }
    figures.report(state);
}

}  // namespace

BENCHMARK(BM_ExplorerOpenAgainstScan)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
