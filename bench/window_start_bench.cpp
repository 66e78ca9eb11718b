// Cold start of the program under Xvfb until the Projects screen is drawn,
// against WebKitGTK's MiniBrowser showing a static page in the same run. Both
// go through the same WebKitWebDriver launch; each time includes starting the
// display, the bus and the driver. Counters: resident memory (KiB) of the
// browser process and of its web process once the page is up.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

constexpr const char* kMiniBrowser = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string status_field(const std::string& status, const std::string& field) {
    const auto at = status.find(field);
    if (at == std::string::npos) return "";
    const auto start = status.find_first_not_of(" \t", at + field.size());
    return status.substr(start, status.find('\n', start) - start);
}

// The largest resident size of a process on the session's display whose
// program name contains `name`.
double resident_kib(const DesktopSession& session, const std::string& name) {
    double largest = 0;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string environ = read_text(entry.path() / "environ");
        if (environ.find(std::string("DISPLAY=") + session.display() + '\0') == std::string::npos) continue;
        const std::string status = read_text(entry.path() / "status");
        // The kernel keeps 15 characters of a program's name.
        if (status_field(status, "Name:").find(name.substr(0, 15)) == std::string::npos) continue;
        const auto rss_at = status.find("VmRSS:");
        if (rss_at != std::string::npos) largest = std::max(largest, std::stod(status.substr(rss_at + 6)));
    }
    return largest;
}

void measure(benchmark::State& state, const DesktopSession::Options& options, const std::string& url,
             const std::string& process_name) {
    double program_kib = 0;
    double web_kib = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        DesktopSession session(options);
        if (!url.empty()) session.navigate(url);
        if (session.wait_for_screen(120s).empty()) state.SkipWithError("the page never showed its heading");
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        program_kib = resident_kib(session, process_name);
        web_kib = resident_kib(session, "WebKitWebProcess");
    }
    state.counters["program_rss_kib"] = program_kib;
    state.counters["web_process_rss_kib"] = web_kib;
}

void BM_ProgramColdStartToProjects(benchmark::State& state) {
    measure(state, {}, "", DesktopSession::program().filename().string());
}

void BM_MiniBrowserStaticPage(benchmark::State& state) {
    quillset::testing::TempDir folder;
    const fs::path page = folder / "index.html";
    std::ofstream(page) << "<!doctype html><html><body><main><h1>Static page</h1></main></body></html>";
    DesktopSession::Options options;
    options.browser = kMiniBrowser;
    measure(state, options, "file://" + page.string(), "MiniBrowser");
}

}  // namespace

BENCHMARK(BM_MiniBrowserStaticPage)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProgramColdStartToProjects)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
