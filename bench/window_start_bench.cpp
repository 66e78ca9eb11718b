// Cold start of the program under Xvfb until the Projects screen is drawn,
// against WebKitGTK's MiniBrowser, a bare WebKitGTK program, showing a static
// page, started in turn in the same run. Both go through the same
// WebKitWebDriver launch; each time includes starting the display, the bus and
// the driver. Counters: the means, their ratio, the load average at both ends,
// and the resident memory (KiB) of each browser process and its web process
// once the page is up.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "bench/display_processes.hpp"
#include "bench/paired_figures.hpp"
#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
// The Projects screen's heading, and the static page's.
constexpr const char* kProjectsHeading = "AI Context Workspace";
constexpr const char* kStaticHeading = "Static page";

// The largest resident size of a process on the session's display whose
// program name contains `name`.
double resident_kib(const DesktopSession& session, const std::string& name) {
    double largest = 0;
    for (const pid_t pid : quillset::bench::processes_on_display(session.display(), name)) {
        const std::string rss = quillset::bench::status_field(
            quillset::bench::read_proc_file("/proc/" + std::to_string(pid) + "/status"), "VmRSS:");
        if (!rss.empty()) largest = std::max(largest, std::stod(rss));
    }
    return largest;
}

// Milliseconds from the session's start until the page shows its heading; the
// resident sizes of the browser process and of its web process, in KiB.
struct Start {
    double ms = 0;
    double program_kib = 0;
    double web_kib = 0;
};

Start start_once(const DesktopSession::Options& options, const std::string& url, const std::string& process_name,
                 const std::string& heading) {
    const auto start = std::chrono::steady_clock::now();
    DesktopSession session(options);
    if (!url.empty()) session.navigate(url);
    // Another screen first (a loading or an error page) must not count as started.
    if (const std::string shown = session.wait_for_screen(120s); shown != heading) {
        throw std::runtime_error("the page showed \"" + shown + "\" instead of \"" + heading + "\"");
    }
    Start measured;
    measured.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    measured.program_kib = resident_kib(session, process_name);
    measured.web_kib = resident_kib(session, "WebKitWebProcess");
    return measured;
}

// The program and the bare browser are started in turn, the order swapping
// each round, so a change in the machine's load falls on both alike.
void BM_ColdStartAgainstMiniBrowser(benchmark::State& state) {
    quillset::testing::TempDir folder;
    const fs::path page = folder / "index.html";
    std::ofstream(page) << "<!doctype html><html><body><main><h1>" << kStaticHeading << "</h1></main></body></html>";
    DesktopSession::Options bare;
    bare.browser = kMiniBrowser;
    const std::string program_name = DesktopSession::program().filename().string();
    quillset::bench::PairedFigures figures("program_ms", "minibrowser_ms");
    Start program;
    Start browser;
    int round = 0;
    for (auto _ : state) {
        if (round++ % 2 == 0) {
            program = start_once({}, "", program_name, kProjectsHeading);
            browser = start_once(bare, "file://" + page.string(), "MiniBrowser", kStaticHeading);
        } else {
            browser = start_once(bare, "file://" + page.string(), "MiniBrowser", kStaticHeading);
            program = start_once({}, "", program_name, kProjectsHeading);
        }
        figures.add(program.ms, browser.ms);
        state.SetIterationTime(program.ms / 1000.0);
    }
    figures.report(state);
    state.counters["program_rss_kib"] = program.program_kib;
    state.counters["program_web_process_rss_kib"] = program.web_kib;
    state.counters["minibrowser_rss_kib"] = browser.program_kib;
    state.counters["minibrowser_web_process_rss_kib"] = browser.web_kib;
}

}  // namespace

BENCHMARK(BM_ColdStartAgainstMiniBrowser)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
