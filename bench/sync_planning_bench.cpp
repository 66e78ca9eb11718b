// Scan, snapshots and plan over a synthetic monorepo: 100,000 files, 1,000 of
// them context files, with a node_modules tree and build output, against
// `git status` of the same tree committed to git (node_modules and build
// ignored, as in a real repository). Each side is timed in turn, round by
// round, so a change in the machine's load falls on both alike; the counters
// give each side's mean, the ratio and the load average at both ends.
#include <benchmark/benchmark.h>

#include <chrono>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_fixtures.hpp"
#include "bench/paired_figures.hpp"
#include "bench/synthetic_monorepo.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/project.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/sync/local_scan.hpp"
#include "core/sync/planner.hpp"
#include "core/service/sync_snapshots.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillset;

using bench::must;

constexpr int kContextFiles = bench::kMonorepoContextFiles;

// The tree, its database and a project whose base holds half of the context files.
class Monorepo {
public:
    Monorepo() {
        Database database = must(Database::open(tree_.dir() / "quillset.db", SystemClock::instance()));
        must(database.migrate());
        database_ = std::make_unique<DatabaseHandle>(std::move(database));
        project_ = must(Project::create("bench/monorepo", root().native(), std::nullopt));
        auto lock = database_->lock();
        sqlite::Connection& connection = lock.connection();
        must(ProjectRepository::insert(connection, project_));
        const auto& context_paths = tree_.context_paths();
        for (std::size_t i = 0; i < context_paths.size(); i += 2) {
            // Every other context file synced; a tenth of those edited since.
            const std::string hash =
                hash_bytes_sha256(i % 20 == 0 ? "older content" : bench::SyntheticMonorepo::context_text(i));
            auto state = must(FileState::create(project_.id, context_paths[i], hash, hash, "rev-1", std::nullopt));
            must(FileStateRepository::upsert(connection, state));
        }
        ensure_git();
    }

    const fs::path& root() const { return tree_.root(); }
    const Project& project() const { return project_; }
    DatabaseHandle& db() { return *database_; }

private:
    // Commits the tree, for the git comparison.
    void ensure_git() {
        bench::write_bench_file(root() / ".gitignore", "node_modules/\nbuild/\ndist/\n");
        const std::string command = fmt::format(
            "cd '{}' && git init -q && git add -A && git -c user.name=bench -c user.email=bench@localhost "
            "commit -q -m tree && git status --porcelain >/dev/null",
            root().native());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("git setup failed");
    }

    bench::SyntheticMonorepo tree_;
    std::unique_ptr<DatabaseHandle> database_;
    Project project_;
};

Monorepo& monorepo() {
    static Monorepo repo;
    return repo;
}

double milliseconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Milliseconds of one `git status` of the committed tree.
double git_status_ms(Monorepo& repo) {
    static const std::string command = fmt::format("git -C '{}' status --porcelain >/dev/null", repo.root().native());
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("git status failed");
    return milliseconds_since(start);
}

// What a sync run does before it moves a byte: the snapshots (the scan of the
// folder included) and the plan.
double plan_ms(Monorepo& repo) {
    const auto start = std::chrono::steady_clock::now();
    auto snapshots = reconcile_sync_snapshots(repo.db(), repo.project(), nullptr, std::nullopt);
    if (!snapshots) throw std::runtime_error(snapshots.error().to_string());
    const SyncPlanInput input{repo.project().id,          std::move(snapshots->base),
                              std::move(snapshots->local), std::move(snapshots->remote),
                              snapshots->base_remote_version, snapshots->base_remote_version};
    auto plan = plan_sync(input, SyncPlannerOptions{});
    if (!plan || plan->uploads.size() != kContextFiles / 2 + kContextFiles / 20) throw std::runtime_error("unexpected plan");
    benchmark::DoNotOptimize(plan);
    return milliseconds_since(start);
}

// The plain scan of the whole folder, as the Context Explorer asks for it.
double scan_ms(Monorepo& repo) {
    const auto start = std::chrono::steady_clock::now();
    auto result = scan_local_context(repo.root(), default_context_patterns());
    if (!result || result->total_files != kContextFiles) throw std::runtime_error("unexpected scan result");
    benchmark::DoNotOptimize(result);
    return milliseconds_since(start);
}

// Each side timed in turn with `git status` on the same tree, round by round.
void paired_with_git_status(benchmark::State& state, const char* name, double (*measured)(Monorepo&)) {
    Monorepo& repo = monorepo();
    bench::PairedFigures figures(name, "git_status_ms");
    for (auto _ : state) {
        const double ours = measured(repo);
        figures.add(ours, git_status_ms(repo));
        state.SetIterationTime(ours / 1000.0);
    }
    figures.report(state);
}

// A second run on an unchanged tree: the first run (its time a counter of its
// own) has fingerprinted the files it hashed.
void BM_SyncPlanAgainstGitStatus(benchmark::State& state) {
    Monorepo& repo = monorepo();
    static const double first_run = plan_ms(repo);
    state.counters["first_run_ms"] = first_run;
    paired_with_git_status(state, "plan_ms", plan_ms);
}
BENCHMARK(BM_SyncPlanAgainstGitStatus)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ScanLocalContextAgainstGitStatus(benchmark::State& state) {
    paired_with_git_status(state, "scan_ms", scan_ms);
}
BENCHMARK(BM_ScanLocalContextAgainstGitStatus)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
