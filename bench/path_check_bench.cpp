// `resolve_safe_project_path` of a target that does not exist yet, 256, 512 and
// 1,024 folders deep: once with none of its folders on disk (the check walks
// to the project root) and once with every folder there but the file (the
// nearest existing folder is the deepest one and must be resolved). Each
// doubling of the depth should cost about double, never its square. Targets
// 4,096 to 32,768 folders deep are longer than the system allows a path to
// be: they are refused before the disk is asked anything.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "bench/load_average.hpp"
#include "bench/scratch_folder.hpp"
#include "core/platform/project_paths.hpp"

namespace {

namespace fs = std::filesystem;

std::string deep_path(int folders) {
    std::string path;
    for (int i = 0; i < folders; ++i) path += "d/";
    return path + "AGENTS.md";
}

void check_missing_target(benchmark::State& state, bool folders_exist) {
    const int depth = static_cast<int>(state.range(0));
    const quillset::bench::ScratchFolder scratch;
    const fs::path root = scratch.path() / "project";
    const std::string target = deep_path(depth);
    fs::create_directories(root);
    if (folders_exist) {
        // One level at a time: the library's create_directories gives up on a path of a thousand names.
        fs::path folder = root;
        for (int i = 0; i < depth; ++i) fs::create_directory(folder /= "d");
    }
    for (auto _ : state) {
        auto resolved = quillset::resolve_safe_project_path(root, target);
        if (!resolved) {
            state.SkipWithError(resolved.error().message.c_str());
            break;
        }
        benchmark::DoNotOptimize(resolved);
    }
    state.counters["load_1m"] = quillset::bench::load_average_1m();
}

void BM_MissingTargetNoFolders(benchmark::State& state) { check_missing_target(state, false); }
void BM_MissingTargetInDeepFolders(benchmark::State& state) { check_missing_target(state, true); }

void BM_OverlongTargetRefused(benchmark::State& state) {
    const quillset::bench::ScratchFolder scratch;
    const fs::path root = scratch.path() / "project";
    const std::string target = deep_path(static_cast<int>(state.range(0)));
    fs::create_directories(root);
    for (auto _ : state) {
        auto resolved = quillset::resolve_safe_project_path(root, target);
        if (resolved) {
            state.SkipWithError("an over-long path was accepted");
            break;
        }
        benchmark::DoNotOptimize(resolved);
    }
    state.counters["load_1m"] = quillset::bench::load_average_1m();
}

BENCHMARK(BM_MissingTargetNoFolders)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MissingTargetInDeepFolders)->Arg(256)->Arg(512)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlongTargetRefused)->Arg(4096)->Arg(16384)->Arg(32768)->Unit(benchmark::kMicrosecond);

}  // namespace
