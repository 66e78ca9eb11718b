#pragma once

#include <filesystem>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/file_fingerprint.hpp"
#include "core/sync/scan_records.hpp"

namespace quillset {

// The selection used when a caller gives none: the usual AI-tool context files,
// secrets and build output left out, files over 2 MiB flagged.
ContextSelection default_context_patterns();

// Hashes from earlier looks at a project's files, and what a scan learns for the next one.
struct HashMemory {
    // By relative path: a file that still looks as its fingerprint says is not read again.
    std::unordered_map<std::string, FileFingerprint> known;
    // Added by the scan: the fingerprints of the files it read that are worth keeping.
    std::vector<std::pair<std::string, FileFingerprint>> learned;
};

// How a scan may save work.
struct ScanOptions {
    // Hashes to reuse and to learn; none: every included file is read.
    HashMemory* memory = nullptr;
    // Only `resources` will be used: when every include glob aims at a tool
    // folder (".agents", ".cursor", ".github", ".claude"), only those folders
    // and the literal paths are looked at, not the whole project. The
    // resources are the same; what was skipped elsewhere goes unreported.
    bool resources_only = false;
};

// Finds the context files of a project folder: the files the selection includes,
// less secrets, ignored paths, links and whatever it excludes, each hashed and
// typed, plus what was skipped and why. Reads the disk only, each included file
// once (not at all when the options' memory vouches for it). Fails only for a
// missing root or one that cannot be canonicalized; every other problem skips
// one file, with a warning where the user should know.
Result<ContextScanResult> scan_local_context(const std::filesystem::path& project_root,
                                             const ContextSelection& selection, const ScanOptions& options = {});

// Pairs of paths that differ only in letter case (first seen, later), from paths in byte order.
std::vector<std::pair<std::string, std::string>> find_case_collisions(const std::vector<std::string>& sorted_paths);

}  // namespace quillset
