#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"

namespace quillset {

enum class RestoreItemStatus : std::uint8_t { New, Identical, Divergent };

// "new", "identical", "divergent"; the same texts in JSON.
std::string_view to_text(RestoreItemStatus status);
const json::EnumTexts<RestoreItemStatus>& json_enum_texts(json::EnumTag<RestoreItemStatus>);

// One manifest resource set against the local file at its place.
struct RestorePreviewItem {
    std::string relative_path;  // as the manifest gives it
    std::string remote_hash;
    std::uint64_t size_bytes = 0;  // the remote size
    Timestamp remote_updated_at;
    bool local_exists = false;  // a regular file is there
    std::optional<std::string> local_hash;
    RestoreItemStatus status = RestoreItemStatus::New;

    // relativePath, remoteHash, sizeBytes, remoteUpdatedAt, localExists, localHash (null when absent), status.
    static const json::Record<RestorePreviewItem>& json_record();

    bool operator==(const RestorePreviewItem&) const = default;
};

struct RestorePreview {
    std::string project_id;               // the manifest's project identity
    std::string remote_manifest_version;  // its schema version in decimal
    std::vector<RestorePreviewItem> items;  // manifest order
    std::uint64_t total_files = 0;
    std::uint64_t new_files_count = 0;
    std::uint64_t identical_files_count = 0;
    std::uint64_t divergent_files_count = 0;
    bool requires_confirmation = false;  // some local file would be replaced

    // projectId, remoteManifestVersion, items, totalFiles, newFilesCount,
    // identicalFilesCount, divergentFilesCount, requiresConfirmation.
    static const json::Record<RestorePreview>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const RestorePreview&) const = default;
};

// Compares every manifest resource with the local file at the same place: missing
// (or not a regular file) is new, an equal hash (exact text) identical, else
// divergent. A manifest path that escapes the folder, or a local file that cannot
// be hashed, ends the comparison with that error. Writes nothing.
Result<RestorePreview> compare_remote_manifest_with_local(const std::filesystem::path& project_root,
                                                          const CloudManifest& manifest);

}  // namespace quillset
