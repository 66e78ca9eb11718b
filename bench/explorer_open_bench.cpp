// Opening a project of 1,000 and of 5,000 context files in the Context
// Explorer until its tree lists every file, against `scan_project_context` of
// the same project through the bridge, in one program in the same run. Both
// are timed inside the page (performance.now), so the driver's round trips
// count for neither, and they take turns, so that a change in the machine's
// load falls on both alike. Counters: the mean of each, their ratio and the
// load average.
//
// Then the Explorer shows the 5,000-file project for 30 seconds, its live
// checks scanning the folder every 1.5 s, while a probe preloaded into the
// program (bench/programs/main_loop_probe.cpp) times the program's main loop:
// the counter is the longest the loop was kept from running.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "bench/load_average.hpp"
#include "bench/paired_figures.hpp"
#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"
#include "testing/window_page.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

// One program with one registered project of `files` context files, named "files-<files>".
struct Workspace {
    quillset::testing::TempDir folder;
    fs::path probe_report = folder / "main-loop.txt";
    std::unique_ptr<DesktopSession> session;
    std::string project_id;
    int files;

    explicit Workspace(int count) : files(count) {
        const fs::path project = folder / name();
        quillset::testing::write_test_file(project / ".git/config",
                                           "[remote \"origin\"]\n\turl = https://github.com/acme/" + name() + ".git\n");
        for (int i = 0; i < files; ++i) {
            quillset::testing::write_test_file(project / fmt::format(".agents/group-{}/rule-{:04}.md", i % 10, i),
                                               fmt::format("# Rule {}\n\nKeep it short.\n", i));
        }
        session = std::make_unique<DesktopSession>(DesktopSession::Options{
            .env = {{"GTK_THEME", "Adwaita"},
                    {"LD_PRELOAD", QUILLSET_MAIN_LOOP_PROBE_PATH},
                    {"QUILLSET_MAIN_LOOP_PROBE", probe_report.native()},
                    {"QUILLSET_MAIN_LOOP_PROBE_PROGRAM", DesktopSession::program().filename().string().substr(0, 15)}}});
        session->wait_for_screen(60s);
        const auto registered = session->invoke("register_project", {{"localPath", project.native()}});
        if (!registered.ok) throw std::runtime_error("registering failed: " + registered.value.dump());
        project_id = registered.value.at("id").get<std::string>();
        // The Projects screen lists what it loaded: load it again.
        quillset::testing::WindowPage(*session).reload();
        session->wait_for_screen(60s);
    }

    std::string name() const { return fmt::format("files-{}", files); }
};

Workspace& workspace(int files) {
    static std::map<int, std::unique_ptr<Workspace>> shared;
    auto& slot = shared[files];
    if (!slot) slot = std::make_unique<Workspace>(files);
    return *slot;
}

// Milliseconds from a click on the project's card until the tree lists every
// file; negative when it never did.
double open_explorer_ms(DesktopSession& session, const std::string& name, int files) {
    // The tree draws the rows in view and keeps room for the others: it lists every
    // file once a file row shows and the list is tall enough to hold them all.
    const auto elapsed = session.execute_async(
        R"js(const [files, name, done] = arguments;
        const card = document.querySelector(`[aria-label="Open ${name}"]`);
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
        {files, name});
    return elapsed.get<double>();
}

// Scrolled to its end, the tree draws the last file.
bool tree_reaches_last_file(DesktopSession& session, int files) {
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
               {fmt::format(".agents/group-{}/rule-{:04}.md", (files - 1) % 10, files - 1)}) == true;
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
    Workspace& shared = workspace(static_cast<int>(state.range(0)));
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
        const double open = open_explorer_ms(session, shared.name(), shared.files);
        if (open < 0) {
            state.SkipWithError("the tree never listed every file");
            break;
        }
        if (!tree_reaches_last_file(session, shared.files)) {
            state.SkipWithError("scrolled to its end, the tree did not show the last file");
            break;
        }
        state.SetIterationTime(open / 1000.0);
        figures.add(open, scan);
    }
    figures.report(state);
}

// The longest the program's main loop was held, in ms, by the probe's report
// lines from `since` (monotonic ms) on; 0 when none was longer than the
// probe's threshold.
double longest_hold_ms(const fs::path& report, double since) {
    std::ifstream in(report);
    double longest = 0;
    double at = 0;
    double gap = 0;
    while (in >> at >> gap) {
        if (at >= since) longest = std::max(longest, gap);
    }
    return longest;
}

double monotonic_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void BM_ExplorerShowingAProjectHoldsTheMainLoop(benchmark::State& state) {
    Workspace& shared = workspace(static_cast<int>(state.range(0)));
    DesktopSession& session = *shared.session;
    quillset::testing::WindowPage page(session);
    for (auto _ : state) {
        if (!page.open_tab("projects", "Registered Projects (1)") ||
            open_explorer_ms(session, shared.name(), shared.files) < 0) {
            state.SkipWithError("the Explorer did not show the project");
            break;
        }
        const double since = monotonic_ms();
        std::this_thread::sleep_for(30s);
        state.counters["longest_main_loop_hold_ms"] = longest_hold_ms(shared.probe_report, since);
    }
    state.counters["load_1m"] = quillset::bench::load_average_1m();
}

}  // namespace

BENCHMARK(BM_ExplorerOpenAgainstScan)->Arg(1000)->Arg(5000)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExplorerShowingAProjectHoldsTheMainLoop)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);
