#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/record.hpp"
#include "core/domain/context.hpp"

namespace quillset {

// What a local context scan looks for.
struct ContextSelection {
    // Literal paths (files or folders) and globs, relative to the project root.
    std::vector<std::string> include_patterns;
    std::vector<std::string> exclude_patterns;
    bool include_default_secret_exclusions = true;
    // Leave out ignored paths and do not enter build and dependency folders.
    bool include_default_build_exclusions = true;
    // Larger files are still listed, flagged as oversized.
    std::uint64_t max_file_size_bytes = 2 * 1024 * 1024;

    // The five keys, all required ("includePatterns", "excludePatterns",
    // "includeDefaultSecretExclusions", "includeDefaultBuildExclusions",
    // "maxFileSizeBytes"), or the five values in that order.
    static const json::Record<ContextSelection>& json_record();

    bool operator==(const ContextSelection&) const = default;
};

// One included file.
struct ScannedResource {
    std::string relative_path;   // normalized
    std::string canonical_path;  // absolute, inside the canonical project root
    ContextResourceType resource_type;
    std::string content_hash;
    std::uint64_t size_bytes = 0;
    bool is_binary = false;
    bool is_oversized = false;
    // Notes about this file: oversized, then binary.
    std::vector<std::string> warnings;

    // relativePath, canonicalPath, resourceType, contentHash, sizeBytes, isBinary, isOversized, warnings.
    static const json::Record<ScannedResource>& json_record();

    bool operator==(const ScannedResource&) const = default;
};

// The warning kinds of a scan, as the front end receives them.
namespace scan_warning {
inline constexpr std::string_view kSymlinkSkipped = "SymlinkSkipped";
inline constexpr std::string_view kPathOutOfBounds = "PathOutOfBounds";
// A file whose name is not a valid relative path, or not in its normalized form
// (for example "a%20b.md" or "a\\b.md"), is skipped rather than read under another name.
inline constexpr std::string_view kInvalidPath = "InvalidPath";
inline constexpr std::string_view kSecretPattern = "SecretPattern";
inline constexpr std::string_view kIoError = "IoError";
inline constexpr std::string_view kOversized = "Oversized";
inline constexpr std::string_view kHashError = "HashError";
inline constexpr std::string_view kBinaryFile = "BinaryFile";
inline constexpr std::string_view kCaseCollision = "CaseCollision";
}  // namespace scan_warning

// Something a scan skipped or noticed.
struct ScanWarning {
    std::string path;
    std::string warning_type;
    std::string message;

    // path, warningType, message.
    static const json::Record<ScanWarning>& json_record();

    bool operator==(const ScanWarning&) const = default;
};

struct ContextScanResult {
    std::string project_root;  // canonical
    std::vector<ScannedResource> resources;     // by relative path, byte order
    std::vector<std::string> excluded_secrets;  // sorted, unique
    std::vector<std::string> skipped_symlinks;  // sorted, unique
    std::vector<ScanWarning> warnings;          // by path; one path's warnings in the order they arose
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;

    // projectRoot, resources, excludedSecrets, skippedSymlinks, warnings, totalFiles, totalBytes.
    static const json::Record<ContextScanResult>& json_record();

    bool operator==(const ContextScanResult&) const = default;
};

}  // namespace quillset
