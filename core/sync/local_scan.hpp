#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/sync/scan_records.hpp"

namespace quillset {

// The selection used when a caller gives none: the usual AI-tool context files,
// secrets and build output left out, files over 2 MiB flagged.
ContextSelection default_context_patterns();

// Finds the context files of a project folder: the files the selection includes,
// less secrets, ignored paths, links and whatever it excludes, each hashed and
// typed, plus what was skipped and why. Reads the disk only. Fails only for a
// missing root or one that cannot be canonicalized; every other problem skips
// one file, with a warning where the user should know.
Result<ContextScanResult> scan_local_context(const std::filesystem::path& project_root,
                                             const ContextSelection& selection);

// Pairs of paths that differ only in letter case (first seen, later), from paths in byte order.
std::vector<std::pair<std::string, std::string>> find_case_collisions(const std::vector<std::string>& sorted_paths);

}  // namespace quillset
