/*
 * Writes a reproducible tree of small files for the benchmarks to scan and watch. Context paths
 * are listed and written first, then dependencies and build output. Sources come last because
 * their loop tops up whatever count the earlier loops leave. File contents depend only on an
 * index, so a caller can recompute them without reading the disk.
 */
#include "bench/synthetic_monorepo.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fmt/format.h>

namespace quillset::bench {

namespace fs = std::filesystem;

namespace {

constexpr int kNodeModulesFiles = 25'000;
constexpr int kBuildFiles = 10'000;
constexpr int kPackages = 200;

std::string source_text(int i) { return fmt::format("// file {}\nexport const value{} = {};\n", i, i, i); }

}  // namespace

void write_bench_file(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content has left its buffer
    // before the caller goes on.
    std::ofstream(path, std::ios::binary) << content;
}

std::string SyntheticMonorepo::context_text(std::size_t i) {
    return fmt::format("# Rule {}\n\nAlways do thing {}.\n", i, i);
}

SyntheticMonorepo::SyntheticMonorepo() {
    root_ = dir() / "repo";
    int written = 0;
    const auto add = [&](const fs::path& relative, const std::string& content) {
        write_bench_file(root_ / relative, content);
        ++written;
    };
    // Context files: the root literals, then the tool folders.
    for (const char* literal : {"AGENTS.md", "CLAUDE.md", "GEMINI.md", ".cursorrules",
                                ".github/copilot-instructions.md"}) {
        context_paths_.emplace_back(literal);
    }
    const char* tool_folders[] = {".cursor/rules", ".claude/commands", ".github/instructions", ".agents/skills"};
    // The five literals count toward the total, so i runs from 0 to 994; i = 6 gives
    // ".github/instructions/group-6/rule-6.md".
    for (int i = 0; static_cast<int>(context_paths_.size()) < kMonorepoContextFiles; ++i) {
        context_paths_.push_back(fmt::format("{}/group-{}/rule-{}.md", tool_folders[i % 4], i % 17, i));
    }
    for (std::size_t i = 0; i < context_paths_.size(); ++i) add(context_paths_[i], context_text(i));
    // Dependencies and build output, pruned by the walks.
    for (int i = 0; i < kNodeModulesFiles; ++i) {
        add(fmt::format("node_modules/dep-{}/lib/sub-{}/index-{}.js", i % 500, i % 7, i), source_text(i));
    }
    for (int i = 0; i < kBuildFiles; ++i) {
        add(fmt::format("{}/out-{}/chunk-{}.js", i % 2 == 0 ? "build" : fmt::format("packages/pkg-{}/dist", i % kPackages), i % 50, i), source_text(i));
    }
    // Sources: the rest, spread over packages and folders.
    for (int i = 0; written < kMonorepoFiles; ++i) {
        add(fmt::format("packages/pkg-{}/src/module-{}/file-{}.ts", i % kPackages, i % 23, i), source_text(i));
    }
}

}  // namespace quillset::bench
