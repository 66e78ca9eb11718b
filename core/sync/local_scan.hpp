#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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

// A fingerprint the caller keeps, with the path it is of; texts held by the caller.
struct KnownFingerprint {
    std::string_view relative_path;
    FingerprintView fingerprint;
};

// Hashes from earlier looks at a project's files, and what a scan learns for the next one.
struct HashMemory {
    // By relative path: a file that still looks as its fingerprint says is not read again.
    std::unordered_map<std::string, FileFingerprint> known;
    // More of them, in byte order of the path (each path once), for paths `known` lacks.
    std::span<const KnownFingerprint> known_in_order{};
    // Added by the scan: the fingerprints of the files it read that are worth keeping.
    std::vector<std::pair<std::string, FileFingerprint>> learned;
};

// How a scan may save work.
struct ScanOptions {
    // Hashes to reuse and to learn; none: every included file is read.
    HashMemory* memory = nullptr;
    // Only `resources` will be used, and of each only its path, hash, size
    // and flags: when every include glob aims at a tool folder (".agents",
    // ".cursor", ".github", ".claude"), only those folders and the literal
    // paths are looked at, not the whole project. The resources are the same;
    // what was skipped elsewhere goes unreported, and neither case collisions
    // nor the resources' canonical paths and kinds are worked out.
    bool resources_only = false;
    // Paths looked at exactly as literal include patterns of the selection
    // would be, after them, without being read as patterns: each in normal
    // form, without "*", "?" or "[", in byte order, each once (the paths a
    // project synced or queued). Their texts outlive the scan.
    std::span<const std::string_view> known_paths{};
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
