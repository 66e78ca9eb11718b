// The file watcher end to end: how long a saved context file takes to become a
// queued change when flushed as soon as inotify reports it (against evaluating
// the same write directly), what a one-second pump adds, and what an idle pump
// over twenty watched projects costs.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/synthetic_monorepo.hpp"
#include "core/common/time.hpp"
#include "core/domain/project.hpp"
#include "core/service/file_watcher.hpp"
#include "core/service/watcher_services.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/project_repo.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillset;
using Clock = std::chrono::steady_clock;

// A migrated database, a watcher in its slot and `projects` registered folders.
class WatchedProjects {
public:
    // Sets up in dependency order: folder, database, watcher, then the projects, which need all
    // three. Any failure throws, so a constructed object has a filled slot and a watched folder
    // for each project.
    explicit WatchedProjects(int projects) {
        std::string pattern = (fs::temp_directory_path() / "quillset-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        auto database = Database::open(dir_ / "quillset.db", SystemClock::instance());
        if (!database || !database->migrate()) throw std::runtime_error("database");
        db_ = std::make_unique<DatabaseHandle>(std::move(*database));
        auto watcher = FileWatcher::create(std::chrono::milliseconds(500));
        if (!watcher) throw std::runtime_error(watcher.error().to_string());
        slot_.value = std::move(*watcher);
        for (int i = 0; i < projects; ++i) {
            const fs::path root = dir_ / fmt::format("project-{}", i);
            bench::write_bench_file(root / "AGENTS.md", "# Agents\n");
            bench::write_bench_file(root / "src/main.ts", "export {};\n");
            auto project = Project::create(std::nullopt, root.string(), std::nullopt);
            // Held to the end of the loop body, so it covers the watch call as well as the insert.
            auto lock = db_->lock();
            if (!project || !ProjectRepository::insert(lock.connection(), *project)) throw std::runtime_error("project");
            if (!slot_.value->watch_project(project->id, root.string())) throw std::runtime_error("watch");
            // Both vectors grow together, so index i names the same project in each.
            ids_.push_back(project->id);
            roots_.push_back(root);
        }
    }
    ~WatchedProjects() {
        // The watcher goes first, so it does not see its own projects being deleted. The database
        // handle is a member and outlives this body; Linux allows its file to be unlinked while
        // open.
        slot_.value.reset();
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    Result<std::vector<PendingChange>> flush() { return flush_watcher(*db_, slot_); }
    // Dereferences the slot, which stays filled from the end of the constructor until the
    // destructor.
    std::shared_ptr<const ArrivalSignal> arrivals() { return slot_.value->arrivals(); }
    DatabaseHandle& db() { return *db_; }
    const std::string& id(int i) const { return ids_[i]; }
    const fs::path& root(int i) const { return roots_[i]; }

private:
    fs::path dir_;
    std::unique_ptr<DatabaseHandle> db_;
    WatcherSlot slot_;
    std::vector<std::string> ids_;
    std::vector<fs::path> roots_;
};

// Takes a copy, so sorting leaves the caller's samples in order. An even count yields the upper of
// the two middle values: 200 samples give values[100], the 101st smallest. No samples give 0.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Each iteration saves AGENTS.md twice: once flushed the moment inotify reports
// it, once evaluated directly (the floor any watcher pays).
void BM_WriteToQueued(benchmark::State& state) {
    WatchedProjects projects(1);
    (void)projects.flush();
    const auto signal = projects.arrivals();
    std::vector<double> queued, direct;
    int round = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        // Read before the write, so a notification that arrives before the wait begins still
        // counts as new and is not slept through.
        const std::uint64_t seen = signal->count();
        // The round number makes each save differ from the one before, so there is a real change
        // to queue. Rounds advance twice per iteration: even ones are flushed, odd ones evaluated
        // directly.
        bench::write_bench_file(projects.root(0) / "AGENTS.md", fmt::format("# Agents\nround {}\n", round++));
        // A flush may come back empty, for instance when an arrival yields no change yet. The loop
        // then waits for a count beyond the last one seen, and ends on the first queued change or
        // an error.
        for (std::uint64_t count = seen;;) {
            count = signal->wait_beyond(count, std::chrono::seconds(5));
            auto changes = projects.flush();
            if (!changes) state.SkipWithError(changes.error().to_string().c_str());
            if (!changes || !changes->empty()) break;
        }
        queued.push_back(micros(Clock::now() - start));

        // Times the same kind of write without inotify or the flush, so the gap between the two
        // medians is the watcher's own cost.
        const auto direct_start = Clock::now();
        bench::write_bench_file(projects.root(0) / "AGENTS.md", fmt::format("# Agents\nround {}\n", round++));
        auto evaluated = evaluate_project_file_change(projects.db(), projects.id(0), "AGENTS.md");
        if (!evaluated || !*evaluated) state.SkipWithError("direct evaluation queued nothing");
        direct.push_back(micros(Clock::now() - direct_start));
        // The direct write's own notification must not count for the next round.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        (void)projects.flush();
    }
    state.counters["queued_median_us"] = median(queued);
    state.counters["direct_median_us"] = median(direct);
    // The floor of 1 microsecond avoids a division by zero when there are no direct samples.
    state.counters["median_ratio"] = median(queued) / std::max(median(direct), 1.0);
}
// The benchmark thread spends much of the time blocked, which CPU time would not show.
BENCHMARK(BM_WriteToQueued)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shell's pump: flush once a second, forever (here until stopped).
class Pump {
public:
    explicit Pump(WatchedProjects& projects) : projects_(projects), thread_([this] { run(); }) {}
    ~Pump() {
        // The flag is read only at the top of the loop, so the join can take the rest of a
        // one-second sleep plus one more flush.
        stop_ = true;
        thread_.join();
    }
    // When the pump first queued a change of project `i` after `since`.
    Clock::time_point queued_after(int i, Clock::time_point since) {
        // Blocks until a match appears. The lock is dropped between looks so the pump can add
        // entries. The result is the time the pump recorded, so the 5 ms polling step adds nothing
        // to the measured latency.
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                for (const auto& [project, at] : queued_) {
                    // The time test skips entries from earlier saves of the same project: saves 0
                    // and 20 both go to project 0.
                    if (project == projects_.id(i) && at >= since) return at;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

private:
    void run() {
        while (!stop_) {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            auto changes = projects_.flush();
            // Taken after the flush, so the latency includes the flush's work; all changes of one
            // pass share this time.
            const auto now = Clock::now();
            if (!changes) continue;
            // Locked only once the flush is done, so a slow flush never holds up queued_after.
            std::lock_guard lock(mutex_);
            for (const PendingChange& change : *changes) queued_.emplace_back(change.project_id, now);
        }
    }

    // Only a reference: the projects must outlive the pump, whose thread uses them until joined.
    WatchedProjects& projects_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::pair<std::string, Clock::time_point>> queued_;
    // Must stay the last member. Members are initialized in declaration order, and the thread
    // starts using the flag, mutex and list at once.
    std::thread thread_;
};

double cpu_seconds() {
    rusage usage{};
    // RUSAGE_SELF covers all threads of the process, so the pump's and the watcher's work is
    // included.
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// 30 saves at random phases of the pump, then 10 idle seconds with 20 projects watched.
void BM_PumpLatencyAndIdleCost(benchmark::State& state) {
    WatchedProjects projects(20);
    (void)projects.flush();
    // The fixed seed repeats the same delays in each run, which keeps runs comparable.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> phase_ms(0, 999);
    double worst_ms = 0;
    double idle_core_percent = 0;
    for (auto _ : state) {
        Pump pump(projects);
        for (int save = 0; save < 30; ++save) {
            // A delay of 0 to 999 ms spreads the saves over the pump's one-second period, so the
            // worst case approaches a full period plus the flush.
            std::this_thread::sleep_for(std::chrono::milliseconds(phase_ms(random)));
            const int project = save % 20;
            const auto written = Clock::now();
            bench::write_bench_file(projects.root(project) / "AGENTS.md", fmt::format("# Agents\nsave {}\n", save));
            const auto queued = pump.queued_after(project, written);
            worst_ms = std::max(worst_ms, std::chrono::duration<double, std::milli>(queued - written).count());
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));  // let the last pass settle
        const double cpu_before = cpu_seconds();
        const auto idle_start = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const double wall = std::chrono::duration<double>(Clock::now() - idle_start).count();
        // The main thread only slept, so this is the background cost as a share of one core: 0.05
        // CPU seconds over 10 seconds give 0.5 percent. The pump is still running here and is
        // joined at the end of the iteration.
        idle_core_percent = 100.0 * (cpu_seconds() - cpu_before) / wall;
    }
    state.counters["worst_write_to_queued_ms"] = worst_ms;
    state.counters["idle_core_percent"] = idle_core_percent;
}
BENCHMARK(BM_PumpLatencyAndIdleCost)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
