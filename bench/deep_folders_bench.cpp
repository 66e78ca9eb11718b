// The context editor's write (`write_project_context_file`) of a file 256,
// 512, 1,024 and 2,000 folders deep, none of the folders there yet: each
// doubling of the depth should cost about double, never its square. A target
// deeper than the system can hold (its path longer than PATH_MAX) is refused
// with the validation error before any folder is made.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "bench/bench_fixtures.hpp"
#include "bench/load_average.hpp"
#include "bench/scratch_folder.hpp"
#include "core/service/context_service.hpp"
#include "core/storage/db.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quillset;

std::string deep_path(std::string_view top, int folders) {
    std::string path(top);
    for (int i = 0; i < folders; ++i) path += "/d";
    return path + "/AGENTS.md";
}

// An empty project folder registered in a fresh database.
class EmptyProject {
public:
    EmptyProject() : folder_(scratch_.path() / "p") {
        fs::create_directories(folder_);
        auto opened = bench::open_project_database(scratch_.path() / "quillset.db", folder_);
        db_ = std::move(opened.db);
        project_id_ = std::move(opened.project_id);
    }

    Result<void> write(const std::string& relative_path) {
        return ContextService::write_project_context_file(*db_, project_id_, relative_path, "# Deep\n");
    }
    const fs::path& folder() const { return folder_; }

private:
    bench::ScratchFolder scratch_;
    fs::path folder_;
    std::unique_ptr<DatabaseHandle> db_;
    std::string project_id_;
};

// Every round writes below a top folder of its own, so all the folders are new.
void BM_WriteIntoNewDeepFolders(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    EmptyProject project;
    int round = 0;
    for (auto _ : state) {
        if (auto written = project.write(deep_path(fmt::format("r{}", round++), depth)); !written) {
            state.SkipWithError(written.error().message.c_str());
            break;
        }
    }
    state.counters["time_per_folder"] = benchmark::Counter(
        static_cast<double>(depth), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["load_1m"] = bench::load_average_1m();
}

void BM_TooDeepRefusedBeforeAnyFolder(benchmark::State& state) {
    EmptyProject project;
    const std::string target = deep_path("r", static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto written = project.write(target);
        if (written || written.error().code != ErrorCode::ValidationError || fs::exists(project.folder() / "r")) {
            state.SkipWithError("a path longer than the system allows was not refused up front");
            break;
        }
    }
    state.counters["load_1m"] = bench::load_average_1m();
}

BENCHMARK(BM_WriteIntoNewDeepFolders)->Arg(256)->Arg(512)->Arg(1024)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TooDeepRefusedBeforeAnyFolder)->Arg(2100)->Arg(4096)->Unit(benchmark::kMicrosecond);

}  // namespace
