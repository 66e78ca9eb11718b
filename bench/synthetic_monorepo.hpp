#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/scratch_folder.hpp"

namespace quillset::bench {

inline constexpr int kMonorepoFiles = 100'000;
inline constexpr int kMonorepoContextFiles = 1'000;

// A synthetic monorepo on disk: 100,000 files, 1,000 of them context files,
// with a node_modules tree and build output. Built under a fresh temporary
// folder, removed with it.
class SyntheticMonorepo {
public:
    SyntheticMonorepo();

    // The temporary folder: the tree's root lies in it, with room beside it.
    const std::filesystem::path& dir() const { return folder_.path(); }
    const std::filesystem::path& root() const { return root_; }
    // Relative paths of the context files; file i holds context_text(i).
    const std::vector<std::string>& context_paths() const { return context_paths_; }

    static std::string context_text(std::size_t i);

private:
    ScratchFolder folder_;
    std::filesystem::path root_;
    std::vector<std::string> context_paths_;
};

void write_bench_file(const std::filesystem::path& path, const std::string& content);

}  // namespace quillset::bench
