// The inotify watcher: registering the synthetic monorepo against scanning it
// (the registration walks the same folders and should cost no more), and an
// idle watcher's reader thread, which should never wake.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_monorepo.hpp"
#include "core/platform/inotify_watcher.hpp"
#include "core/sync/local_scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillset;

bench::SyntheticMonorepo& monorepo() {
    // Built on the first call and shared by the benchmarks that follow. Callers fetch it before
    // their timed loop, so writing the tree is never measured.
    static bench::SyntheticMonorepo repo;
    return repo;
}

InotifyWatcher make_watcher() {
    // The receiver ends with this function, so nobody reads notifications here; the benchmarks
    // look only at registration and the reader thread.
    auto [sender, receiver] = make_channel<WatchNotification>();
    auto watcher = InotifyWatcher::create(std::move(sender));
    if (!watcher) throw std::runtime_error(watcher.error().to_string());
    return std::move(*watcher);
}

void BM_ScanLocalContext(benchmark::State& state) {
    const auto& repo = monorepo();
    for (auto _ : state) {
        auto result = scan_local_context(repo.root(), default_context_patterns());
        // Comparing the count keeps a scan that misses context files, or picks up others, from
        // passing as a fast one.
        if (!result || result->total_files != bench::kMonorepoContextFiles) state.SkipWithError("unexpected scan result");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ScanLocalContext)->Unit(benchmark::kMillisecond);

void BM_RegisterMonorepo(benchmark::State& state) {
    const auto& repo = monorepo();
    std::size_t watches = 0;
    // Lives outside the loop so that each iteration can start a fresh watcher in it and tear it
    // down again while the clock is stopped.
    std::optional<InotifyWatcher> watcher;
    for (auto _ : state) {
        watcher.emplace(make_watcher());
        if (auto added = watcher->add_root(repo.root().native()); !added) {
            state.SkipWithError(added.error().to_string().c_str());
            break;
        }
        // Counting and teardown stay out of the timing, which leaves creating the watcher and
        // adding the root.
        state.PauseTiming();
        watches = watcher->watch_count();
        watcher.reset();  // closing the instance drops every watch at once
        state.ResumeTiming();
    }
    state.counters["watches"] = static_cast<double>(watches);
}
BENCHMARK(BM_RegisterMonorepo)->Unit(benchmark::kMillisecond);

struct ContextSwitches {
    // A count of -1 means that its line was not found in the status file.
    long voluntary = -1;
    long involuntary = -1;
};

// The switches of this process's thread named "qs-inotify".
ContextSwitches reader_switches() {
    // Each thread has a folder here, with its name in "comm". The first match is returned, so only
    // one watcher should be alive when this is called.
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name != "qs-inotify") continue;
        ContextSwitches switches;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            // The offsets 24 and 27 are the lengths of the two labels, and std::stol skips the
            // blank after them. Testing the start of the line matters, because the first label is
            // also contained in the second.
            if (line.starts_with("voluntary_ctxt_switches:")) switches.voluntary = std::stol(line.substr(24));
            if (line.starts_with("nonvoluntary_ctxt_switches:")) switches.involuntary = std::stol(line.substr(27));
        }
        return switches;
    }
    throw std::runtime_error("no qs-inotify thread");
}

void BM_IdleTwentyRoots(benchmark::State& state) {
    std::string pattern = (fs::temp_directory_path() / "quillset-bench-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern must be a writable string; it
    // then holds the folder's real path.
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    const fs::path dir = pattern;
    InotifyWatcher watcher = make_watcher();
    for (int i = 0; i < 20; ++i) {
        const fs::path root = dir / fmt::format("project-{}", i);
        // The files exist before their root is added, so creating them is not activity under a
        // watched root.
        bench::write_bench_file(root / ".claude/commands/review.md", "# Review\n");
        bench::write_bench_file(root / "src/main.ts", "export {};\n");
        if (!watcher.add_root(root.native())) state.SkipWithError("add_root failed");
    }
    // Read after the roots are added, so wakes during registration are left out of the difference.
    ContextSwitches before = reader_switches();
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::seconds(10));
    }
    const ContextSwitches after = reader_switches();
    state.counters["reader_voluntary_switches"] = static_cast<double>(after.voluntary - before.voluntary);
    state.counters["reader_involuntary_switches"] = static_cast<double>(after.involuntary - before.involuntary);
    state.counters["watches"] = static_cast<double>(watcher.watch_count());
    std::error_code ignored;
    // Removal waits until the counters are taken, since deleting watched folders raises events of
    // its own. The error code keeps a failed cleanup from throwing.
    fs::remove_all(dir, ignored);
}
// One iteration already sleeps ten seconds, and sleep uses next to no CPU time, hence the real
// clock.
BENCHMARK(BM_IdleTwentyRoots)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
