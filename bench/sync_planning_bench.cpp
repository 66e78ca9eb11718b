// Scan, snapshots and plan over a synthetic monorepo: 100,000 files, 1,000 of
// them context files, with a node_modules tree and build output. For comparison
// the same tree is committed to git (node_modules and build ignored, as in a real
// repository) and `git status` is timed on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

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

template <typename T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().to_string());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

constexpr int kContextFiles = bench::kMonorepoContextFiles;

// The tree, its database and a project whose base holds half of the context files.
class Monorepo {
public:
    Monorepo() {
        database_ = std::make_unique<Database>(must(Database::open(tree_.dir() / "quillset.db", SystemClock::instance())));
        must(database_->migrate());
        project_ = must(Project::create("bench/monorepo", root().native(), std::nullopt));
        must(ProjectRepository::insert(connection(), project_));
        const auto& context_paths = tree_.context_paths();
        for (std::size_t i = 0; i < context_paths.size(); i += 2) {
            // Every other context file synced; a tenth of those edited since.
            const std::string hash =
                hash_bytes_sha256(i % 20 == 0 ? "older content" : bench::SyntheticMonorepo::context_text(i));
            auto state = must(FileState::create(project_.id, context_paths[i], hash, hash, "rev-1", std::nullopt));
            must(FileStateRepository::upsert(connection(), state));
        }
    }

    const fs::path& root() const { return tree_.root(); }
    const Project& project() const { return project_; }
    sqlite::Connection& connection() { return database_->connection(); }

    // Commits the tree once, for the git comparison.
    void ensure_git() {
        if (git_ready_) return;
        bench::write_bench_file(root() / ".gitignore", "node_modules/\nbuild/\ndist/\n");
        const std::string command = fmt::format(
            "cd '{}' && git init -q && git add -A && git -c user.name=bench -c user.email=bench@localhost "
            "commit -q -m tree && git status --porcelain >/dev/null",
            root().native());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("git setup failed");
        git_ready_ = true;
    }

private:
    bench::SyntheticMonorepo tree_;
    std::unique_ptr<Database> database_;
    Project project_;
    bool git_ready_ = false;
};

Monorepo& monorepo() {
    static Monorepo repo;
    return repo;
}

void BM_ScanLocalContext(benchmark::State& state) {
    Monorepo& repo = monorepo();
    for (auto _ : state) {
        auto result = scan_local_context(repo.root(), default_context_patterns());
        if (!result || result->total_files != kContextFiles) state.SkipWithError("unexpected scan result");
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_ScanLocalContext)->Unit(benchmark::kMillisecond);

void BM_SnapshotsAndPlan(benchmark::State& state) {
    Monorepo& repo = monorepo();
    for (auto _ : state) {
        auto snapshots = reconcile_sync_snapshots(repo.connection(), repo.project(), nullptr, std::nullopt);
        if (!snapshots) {
            state.SkipWithError(snapshots.error().to_string().c_str());
            break;
        }
        const SyncPlanInput input{repo.project().id,          std::move(snapshots->base),
                                  std::move(snapshots->local), std::move(snapshots->remote),
                                  snapshots->base_remote_version, snapshots->base_remote_version};
        auto plan = plan_sync(input, SyncPlannerOptions{});
        if (!plan || plan->uploads.size() != kContextFiles / 2 + kContextFiles / 20) {
            state.SkipWithError("unexpected plan");
        }
        benchmark::DoNotOptimize(plan);
    }
}
BENCHMARK(BM_SnapshotsAndPlan)->Unit(benchmark::kMillisecond);

void BM_GitStatus(benchmark::State& state) {
    Monorepo& repo = monorepo();
    repo.ensure_git();
    const std::string command = fmt::format("git -C '{}' status --porcelain >/dev/null", repo.root().native());
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("git status failed");
    }
}
BENCHMARK(BM_GitStatus)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
