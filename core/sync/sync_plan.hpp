#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/sync/snapshot_records.hpp"

namespace quillset {

// The guard against mass deletion.
struct SyncPlannerOptions {
    std::uint64_t max_auto_delete_count = 5;
    bool allow_bulk_deletions = false;

    // {"maxAutoDeleteCount", "allowBulkDeletions"}, both required; or [count, flag].
    static const json::Record<SyncPlannerOptions>& json_record();

    bool operator==(const SyncPlannerOptions&) const = default;
};

struct SyncPlanInput {
    std::string project_id;
    std::vector<SnapshotEntry> base{};
    std::vector<SnapshotEntry> local{};
    std::vector<SnapshotEntry> remote{};
    std::optional<std::string> base_remote_version{};     // the revision the base belongs to
    std::optional<std::string> current_remote_version{};  // the revision the caller sees now
};

struct PlannedUpload {
    std::string relative_path;
    std::string local_hash;
    std::optional<std::string> base_hash;
    std::optional<std::string> expected_remote_version;
    std::optional<std::uint64_t> size_bytes;

    // relativePath, localHash, baseHash, expectedRemoteVersion, sizeBytes; absent values as null.
    static const json::Record<PlannedUpload>& json_record();

    bool operator==(const PlannedUpload&) const = default;
};

struct PlannedDownload {
    std::string relative_path;
    std::string remote_hash;
    std::optional<std::string> base_hash;
    std::optional<std::string> remote_version_id;
    std::optional<std::uint64_t> size_bytes;
    std::optional<std::string> origin;

    // relativePath, remoteHash, baseHash, remoteVersionId, sizeBytes (null when absent), origin (left out).
    static const json::Record<PlannedDownload>& json_record();

    bool operator==(const PlannedDownload&) const = default;
};

struct PlannedRemoteDeletion {
    std::string relative_path;
    std::optional<std::string> base_hash;
    std::optional<std::string> expected_remote_version;

    // relativePath, baseHash, expectedRemoteVersion; absent values as null.
    static const json::Record<PlannedRemoteDeletion>& json_record();

    bool operator==(const PlannedRemoteDeletion&) const = default;
};

struct PlannedLocalDeletion {
    std::string relative_path;
    std::optional<std::string> base_hash;

    // relativePath, baseHash (null when absent).
    static const json::Record<PlannedLocalDeletion>& json_record();

    bool operator==(const PlannedLocalDeletion&) const = default;
};

// Both sides agree without a transfer: only the stored base moves. No new base
// hash means the file is gone on both sides.
struct PlannedBaseAdvance {
    std::string relative_path;
    std::optional<std::string> new_base_hash;
    std::optional<std::string> remote_version_id;

    // relativePath, newBaseHash, remoteVersionId; absent values as null.
    static const json::Record<PlannedBaseAdvance>& json_record();

    bool operator==(const PlannedBaseAdvance&) const = default;
};

enum class ConflictKind : std::uint8_t {
    DivergentModifications,
    LocalDeletedRemoteModified,
    LocalModifiedRemoteDeleted,
    DivergentCreations,
};

// "divergent_modifications", ...
std::string_view to_text(ConflictKind kind);
// The message every conflict of the kind carries.
std::string_view conflict_message(ConflictKind kind);
// JSON: the texts of to_text.
const json::EnumTexts<ConflictKind>& json_enum_texts(json::EnumTag<ConflictKind>);

struct SyncConflict {
    std::string relative_path;
    std::optional<std::string> base_hash;
    std::optional<std::string> local_hash;
    std::optional<std::string> remote_hash;
    ConflictKind reason = ConflictKind::DivergentModifications;
    std::string message;

    // {"relativePath", "baseHash", "localHash", "remoteHash", "reason", "message"}; absent hashes as null.
    static const json::Record<SyncConflict>& json_record();

    bool operator==(const SyncConflict&) const = default;
};

// A rename recognised by content: a deletion and a new file with the deleted content.
struct DetectedMove {
    std::string old_path;
    std::string new_path;
    std::string content_hash;
    std::optional<std::uint64_t> size_bytes;
    bool is_remote_move = false;

    // oldPath, newPath, contentHash, sizeBytes (null when absent), isRemoteMove.
    static const json::Record<DetectedMove>& json_record();

    bool operator==(const DetectedMove&) const = default;
};

// The decision "nothing to do" for one path.
struct UnchangedPath {
    std::string relative_path;

    bool operator==(const UnchangedPath&) const = default;
};

using PlannedAction = std::variant<UnchangedPath, PlannedUpload, PlannedDownload, PlannedBaseAdvance,
                                   PlannedRemoteDeletion, PlannedLocalDeletion, SyncConflict>;

struct SyncPlanSummary {
    std::uint64_t upload_count = 0;
    std::uint64_t download_count = 0;
    std::uint64_t remote_delete_count = 0;
    std::uint64_t local_delete_count = 0;
    std::uint64_t advance_base_count = 0;
    std::uint64_t conflict_count = 0;
    std::uint64_t unchanged_count = 0;
    std::uint64_t total_actions = 0;  // conflicts are not actions
    bool requires_confirmation = false;
    bool deletion_threshold_exceeded = false;
    bool stale_remote_detected = false;
    bool is_clean = true;

    // uploadCount, ..., isClean: every key always written.
    static const json::Record<SyncPlanSummary>& json_record();

    bool operator==(const SyncPlanSummary&) const = default;
};

// What one sync of a project would do. Every list is in ascending path order.
struct SyncPlan {
    std::string project_id;
    std::optional<std::string> base_remote_version;
    std::optional<std::string> current_remote_version;
    bool stale_remote_detected = false;
    std::vector<PlannedUpload> uploads;
    std::vector<PlannedDownload> downloads;
    std::vector<PlannedRemoteDeletion> remote_deletions;
    std::vector<PlannedLocalDeletion> local_deletions;
    std::vector<PlannedBaseAdvance> advance_base;
    std::vector<SyncConflict> conflicts;
    std::vector<DetectedMove> detected_moves;
    std::uint64_t unchanged_count = 0;
    SyncPlanSummary summary;
    Timestamp created_at;

    // The front end's form: projectId, baseRemoteVersion, currentRemoteVersion,
    // staleRemoteDetected, the step lists, unchangedCount, summary, createdAt.
    static const json::Record<SyncPlan>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const SyncPlan&) const = default;
};

}  // namespace quillset
