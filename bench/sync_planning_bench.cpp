// Scan, snapshots and plan over a synthetic monorepo: 100,000 files, 1,000 of
// them context files, with a node_modules tree and build output. For comparison
// the same tree is committed to git (node_modules and build ignored, as in a real
// repository) and `git status` is timed on it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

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

constexpr int kTotalFiles = 100'000;
constexpr int kContextFiles = 1'000;
constexpr int kNodeModulesFiles = 25'000;
constexpr int kBuildFiles = 10'000;
constexpr int kPackages = 200;

template <typename T>
T must(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().to_string());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

std::string source_text(int i) { return fmt::format("// file {}\nexport const value{} = {};\n", i, i, i); }

// The tree, its database and a project whose base holds half of the context files.
class Monorepo {
public:
    Monorepo() {
        std::string pattern = (fs::temp_directory_path() / "quillset-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
        root_ = dir_ / "repo";
        build_tree();
        database_ = std::make_unique<Database>(must(Database::open(dir_ / "quillset.db")));
        must(database_->migrate());
        project_ = must(Project::create("bench/monorepo", root_.native(), std::nullopt));
        must(ProjectRepository::insert(connection(), project_));
        for (std::size_t i = 0; i < context_paths_.size(); i += 2) {
            // Every other context file synced; a tenth of those edited since.
            const std::string hash = hash_bytes_sha256(i % 20 == 0 ? "older content" : context_text(i));
            auto state = must(FileState::create(project_.id, context_paths_[i], hash, hash, "rev-1", std::nullopt));
            must(FileStateRepository::upsert(connection(), state));
        }
    }
    ~Monorepo() {
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    const fs::path& root() const { return root_; }
    const Project& project() const { return project_; }
    sqlite::Connection& connection() { return database_->connection(); }

    // Commits the tree once, for the git comparison.
    void ensure_git() {
        if (git_ready_) return;
        write(root_ / ".gitignore", "node_modules/\nbuild/\ndist/\n");
        const std::string command = fmt::format(
            "cd '{}' && git init -q && git add -A && git -c user.name=bench -c user.email=bench@localhost "
            "commit -q -m tree && git status --porcelain >/dev/null",
            root_.native());
        if (std::system(command.c_str()) != 0) throw std::runtime_error("git setup failed");
        git_ready_ = true;
    }

private:
    static std::string context_text(std::size_t i) { return fmt::format("# Rule {}\n\nAlways do thing {}.\n", i, i); }

    void build_tree() {
        int written = 0;
        const auto add = [&](const fs::path& relative, const std::string& content) {
            write(root_ / relative, content);
            ++written;
        };
        // Context files: the root literals, then the tool folders.
        for (const char* literal : {"AGENTS.md", "CLAUDE.md", "GEMINI.md", ".cursorrules",
                                    ".github/copilot-instructions.md"}) {
            context_paths_.emplace_back(literal);
        }
        const char* tool_folders[] = {".cursor/rules", ".claude/commands", ".github/instructions", ".agents/skills"};
        for (int i = 0; static_cast<int>(context_paths_.size()) < kContextFiles; ++i) {
            context_paths_.push_back(fmt::format("{}/group-{}/rule-{}.md", tool_folders[i % 4], i % 17, i));
        }
        for (std::size_t i = 0; i < context_paths_.size(); ++i) add(context_paths_[i], context_text(i));
        // Dependencies and build output, pruned by the walk.
        for (int i = 0; i < kNodeModulesFiles; ++i) {
            add(fmt::format("node_modules/dep-{}/lib/sub-{}/index-{}.js", i % 500, i % 7, i), source_text(i));
        }
        for (int i = 0; i < kBuildFiles; ++i) {
            add(fmt::format("{}/out-{}/chunk-{}.js", i % 2 == 0 ? "build" : fmt::format("packages/pkg-{}/dist", i % kPackages), i % 50, i), source_text(i));
        }
        // Sources: the rest, spread over packages and folders.
        for (int i = 0; written < kTotalFiles; ++i) {
            add(fmt::format("packages/pkg-{}/src/module-{}/file-{}.ts", i % kPackages, i % 23, i), source_text(i));
        }
    }

    fs::path dir_;
    fs::path root_;
    std::vector<std::string> context_paths_;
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
