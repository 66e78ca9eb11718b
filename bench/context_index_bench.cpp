// `scan_project_context` of a project of 1,000 and of 5,000 context files (the
// Context Explorer's scan, which also brings the project's index in line)
// against the plain scan of the same folder, timed in turn round by round. A
// second thread takes the database lock every millisecond meanwhile, as
// another command would, and the longest it waited is a counter: the folder
// is read without the lock, and the index is written in one short transaction.
// The first scan, which enrols every file, has counters of its own; the
// longest wait of the repeated scans is counted apart from it.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "bench/bench_fixtures.hpp"
#include "bench/paired_figures.hpp"
#include "bench/scratch_folder.hpp"
#include "bench/synthetic_monorepo.hpp"
#include "core/domain/project.hpp"
#include "core/service/context_service.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/sync/local_scan.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillset;
using Steady = std::chrono::steady_clock;

using bench::must;

double milliseconds_since(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// A project folder of `files` context files, registered in a fresh database.
class IndexedProject {
public:
    explicit IndexedProject(int files) : files_(files), folder_(scratch_.path() / "project") {
        for (int i = 0; i < files; ++i) {
            bench::write_bench_file(folder_ / fmt::format(".agents/group-{}/rule-{:04}.md", i % 10, i),
                                    fmt::format("# Rule {}\n\nKeep it short.\n", i));
        }
        auto opened = bench::open_project_database(scratch_.path() / "quillset.db", folder_);
        db_ = std::move(opened.db);
        project_id_ = std::move(opened.project_id);
    }

    double project_scan_ms() {
        const auto start = Steady::now();
        auto result = must(ContextService::scan_project_context(*db_, project_id_, std::nullopt));
        if (result.total_files != static_cast<std::uint64_t>(files_)) throw std::runtime_error("unexpected project scan");
        return milliseconds_since(start);
    }

    double plain_scan_ms() const {
        const auto start = Steady::now();
        auto result = must(scan_local_context(folder_, default_context_patterns()));
        if (result.total_files != static_cast<std::uint64_t>(files_)) throw std::runtime_error("unexpected scan");
        return milliseconds_since(start);
    }

    DatabaseHandle& db() { return *db_; }

private:
    bench::ScratchFolder scratch_;
    int files_;
    fs::path folder_;
    std::unique_ptr<DatabaseHandle> db_;
    std::string project_id_;
};

// Takes the database lock every millisecond until stopped; keeps the longest wait.
class LockProbe {
public:
    explicit LockProbe(DatabaseHandle& db) : thread_([this, &db] {
        while (!stop_) {
            const auto start = Steady::now();
            { auto lock = db.lock(); }
            longest_ = std::max(longest_.load(), milliseconds_since(start));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }) {}
    ~LockProbe() {
        stop_ = true;
        thread_.join();
    }
    double longest_wait_ms() const { return longest_; }
    // Starts the next span: waits longer than those of the following span count from here.
    void restart() { longest_ = 0; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<double> longest_{0};
    std::thread thread_;
};

void BM_ProjectScanAgainstPlainScan(benchmark::State& state) {
    IndexedProject project(static_cast<int>(state.range(0)));
    bench::PairedFigures figures("project_scan_ms", "plain_scan_ms");
    LockProbe probe(project.db());
    state.counters["first_project_scan_ms"] = project.project_scan_ms();
    state.counters["first_lock_wait_ms"] = probe.longest_wait_ms();
    probe.restart();
    int round = 0;
    for (auto _ : state) {
        // Taking turns in both orders, so neither always finds the other's pages cached.
        double ours = 0;
        double plain = 0;
        if (round++ % 2 == 0) {
            ours = project.project_scan_ms();
            plain = project.plain_scan_ms();
        } else {
            plain = project.plain_scan_ms();
            ours = project.project_scan_ms();
        }
        figures.add(ours, plain);
        state.SetIterationTime(ours / 1000.0);
    }
    figures.report(state);
    state.counters["longest_lock_wait_ms"] = probe.longest_wait_ms();
}

BENCHMARK(BM_ProjectScanAgainstPlainScan)
    ->Arg(1000)
    ->Arg(5000)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace
