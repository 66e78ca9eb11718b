// An idle program: started under Xvfb with one watched project and left alone
// once its start-up has settled, every thread of its process is counted for
// how often it woke (voluntary and involuntary context switches, from /proc)
// over ten seconds. The threads the program starts itself carry names
// beginning with "qs-"; the main thread and the libraries' threads (GLib,
// GDBus, WebKit) are reported beside them. Counters: the wake-ups of the
// program's own threads, of the others, and the load average; each thread's
// count is printed to stderr.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include <benchmark/benchmark.h>

#include "bench/display_processes.hpp"
#include "bench/load_average.hpp"
#include "testing/desktop_session.hpp"
#include "testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quillset::testing::DesktopSession;

constexpr auto kSettle = 10s;
constexpr auto kWindow = 10s;

// Context switches of each thread of a process, by "<name>/<thread id>".
std::map<std::string, long> switches_by_thread(pid_t pid) {
    std::map<std::string, long> switches;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
        const std::string status = quillset::bench::read_proc_file(entry.path() / "status");
        const std::string voluntary = quillset::bench::status_field(status, "voluntary_ctxt_switches:");
        const std::string involuntary = quillset::bench::status_field(status, "nonvoluntary_ctxt_switches:");
        if (voluntary.empty() || involuntary.empty()) continue;
        const std::string name = quillset::bench::status_field(status, "Name:");
        switches[name + "/" + entry.path().filename().string()] = std::stol(voluntary) + std::stol(involuntary);
    }
    return switches;
}

void BM_IdleProgramWakeUps(benchmark::State& state) {
    quillset::testing::TempDir folder;
    const fs::path project = folder / "idle";
    quillset::testing::write_test_file(project / "AGENTS.md", "# Agents\n");
    quillset::testing::write_test_file(project / ".cursor/rules/style.mdc", "Be brief.\n");
    DesktopSession session(DesktopSession::Options{.env = {{"GTK_THEME", "Adwaita"}}});
    session.wait_for_screen(60s);
    if (!session.invoke("register_project", {{"localPath", project.native()}}).ok) {
        state.SkipWithError("registering the project failed");
        return;
    }
    const auto programs = quillset::bench::processes_on_display(session.display(), DesktopSession::program().filename().string());
    if (programs.size() != 1) {
        state.SkipWithError("the program's process was not found");
        return;
    }
    for (auto _ : state) {
        std::this_thread::sleep_for(kSettle);
        const auto before = switches_by_thread(programs.front());
        std::this_thread::sleep_for(kWindow);
        const auto after = switches_by_thread(programs.front());
        long own = 0;
        long others = 0;
        for (const auto& [thread, count] : after) {
            const auto earlier = before.find(thread);
            const long woke = count - (earlier == before.end() ? 0 : earlier->second);
            (thread.starts_with("qs-") ? own : others) += woke;
            std::fprintf(stderr, "%-40s %ld\n", thread.c_str(), woke);
        }
        state.counters["own_thread_wakeups"] = static_cast<double>(own);
        state.counters["library_thread_wakeups"] = static_cast<double>(others);
    }
    state.counters["load_1m"] = quillset::bench::load_average_1m();
}

}  // namespace

BENCHMARK(BM_IdleProgramWakeUps)->Iterations(1)->Unit(benchmark::kSecond);
