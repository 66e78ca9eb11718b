/*
 * Maps the context scan's input and output types to JSON by pairing key names with struct members.
 * A ContextScanResult holds lists of ScannedResource and ScanWarning, so writing one also draws on
 * the records of those two types. The records are function-local statics, built on the first call
 * and shared by later ones, so the returned references stay valid until program exit. The language
 * makes that first construction safe when several threads arrive together.
 */
#include "core/sync/scan_records.hpp"

namespace quillset {

// The order of the calls is part of the format, because a selection may also be given as a plain
// array of its five values. Swapping the two pattern lists or the two flags would still compile
// but change what such an array means.
const json::Record<ContextSelection>& ContextSelection::json_record() {
    // The member defaults, such as the 2097152 byte limit, serve objects made in C++. They do not
    // stand in for a key missing from the JSON, since the five are required.
    static const auto record =
        json::Record<ContextSelection>("ContextSelection")
            .required("includePatterns", &ContextSelection::include_patterns)
            .required("excludePatterns", &ContextSelection::exclude_patterns)
            .required("includeDefaultSecretExclusions", &ContextSelection::include_default_secret_exclusions)
            .required("includeDefaultBuildExclusions", &ContextSelection::include_default_build_exclusions)
            .required("maxFileSizeBytes", &ContextSelection::max_file_size_bytes);
    return record;
}

// The two flags are stored values, written as they are and not worked out from sizeBytes or the
// warnings here.
const json::Record<ScannedResource>& ScannedResource::json_record() {
    using Resource = ScannedResource;
    static const auto record = json::Record<Resource>("ScannedResource")
                                   .required("relativePath", &Resource::relative_path)
                                   .required("canonicalPath", &Resource::canonical_path)
                                   .required("resourceType", &Resource::resource_type)
                                   .required("contentHash", &Resource::content_hash)
                                   .required("sizeBytes", &Resource::size_bytes)
                                   .required("isBinary", &Resource::is_binary)
                                   .required("isOversized", &Resource::is_oversized)
                                   .required("warnings", &Resource::warnings);
    return record;
}

// The warning type is a plain string member, so this record does not tie it to the scan_warning
// constants; code that creates a warning has to pick one.
const json::Record<ScanWarning>& ScanWarning::json_record() {
    static const auto record = json::Record<ScanWarning>("ScanWarning")
                                   .required("path", &ScanWarning::path)
                                   .required("warningType", &ScanWarning::warning_type)
                                   .required("message", &ScanWarning::message);
    return record;
}

const json::Record<ContextScanResult>& ContextScanResult::json_record() {
    using Scan = ContextScanResult;
    // Both totals are copied from their members and not recounted from the resources, so they must
    // be filled in before the result is written.
    static const auto record = json::Record<Scan>("ContextScanResult")
                                   .required("projectRoot", &Scan::project_root)
                                   .required("resources", &Scan::resources)
                                   .required("excludedSecrets", &Scan::excluded_secrets)
                                   .required("skippedSymlinks", &Scan::skipped_symlinks)
                                   .required("warnings", &Scan::warnings)
                                   .required("totalFiles", &Scan::total_files)
                                   .required("totalBytes", &Scan::total_bytes);
    return record;
}

}  // namespace quillset
