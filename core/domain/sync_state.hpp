#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/common/error.hpp"

namespace quillset {

enum class ChangeType : std::uint8_t { Create, Modify, Delete };
enum class PendingStatus : std::uint8_t { Pending, Processing, Failed };
enum class SyncActivityStatus : std::uint8_t { Success, Conflict, Failed, InProgress, AlreadySyncing };
enum class ReconciliationDecisionType : std::uint8_t {
    KeepRemoteOnly,
    KeepLocalOnly,
    DeleteFromBoth,
    RestoreLocally,
    ApplyMoveOrRename,
};

// The stored texts: "create", "pending", "in_progress", "keep_remote_only", ...
std::string_view to_text(ChangeType type);
std::string_view to_text(PendingStatus status);
std::string_view to_text(SyncActivityStatus status);
std::string_view to_text(ReconciliationDecisionType type);

// The JSON forms are the stored texts.
const json::EnumTexts<ChangeType>& json_enum_texts(json::EnumTag<ChangeType>);
const json::EnumTexts<PendingStatus>& json_enum_texts(json::EnumTag<PendingStatus>);
const json::EnumTexts<SyncActivityStatus>& json_enum_texts(json::EnumTag<SyncActivityStatus>);
const json::EnumTexts<ReconciliationDecisionType>& json_enum_texts(json::EnumTag<ReconciliationDecisionType>);

// Trims and lower-cases; also accepts "inprogress" and "alreadysyncing".
Result<SyncActivityStatus> parse_sync_activity_status(std::string_view text);
// Exact and case-sensitive: only the five stored texts.
Result<ReconciliationDecisionType> parse_reconciliation_decision_type(std::string_view text);

// The synchronized base of one file.
struct FileState {
    std::string id;
    std::string project_id;
    std::string relative_path;
    std::optional<std::string> current_local_hash;
    std::optional<std::string> base_hash;
    std::optional<std::string> remote_version_id;
    std::optional<Timestamp> last_sync_timestamp;
    Timestamp updated_at;
    std::optional<std::string> provider_metadata_json;

    static Result<FileState> create(std::string_view project_id, std::string_view relative_path,
                                    std::optional<std::string> local_hash, std::optional<std::string> base_hash,
                                    std::optional<std::string> remote_version_id,
                                    std::optional<Timestamp> last_sync_timestamp,
                                    const Clock& clock = SystemClock::instance());
    Result<void> validate() const;

    bool operator==(const FileState&) const = default;
};

// A local change waiting to be pushed.
struct PendingChange {
    std::string id;
    std::string project_id;
    std::string relative_path;
    ChangeType change_type = ChangeType::Modify;
    std::optional<std::string> content_hash;
    Timestamp detected_at;
    std::uint32_t retry_count = 0;
    PendingStatus status = PendingStatus::Pending;

    static Result<PendingChange> create(std::string_view project_id, std::string_view relative_path,
                                        ChangeType change_type, std::optional<std::string> content_hash,
                                        const Clock& clock = SystemClock::instance());
    Result<void> validate() const;

    // id, projectId, relativePath, changeType, contentHash (null when absent),
    // detectedAt, retryCount, status.
    static const json::Record<PendingChange>& json_record();

    bool operator==(const PendingChange&) const = default;
};

// One line of sync history.
struct SyncActivity {
    std::string id;
    std::optional<std::string> project_id;
    SyncActivityStatus status = SyncActivityStatus::Success;
    std::string summary;
    std::optional<std::string> details_json;
    Timestamp created_at;

    // Checks the summary before the project identity.
    static Result<SyncActivity> create(std::optional<std::string_view> project_id, SyncActivityStatus status,
                                       std::string_view summary, std::optional<std::string> details_json,
                                       const Clock& clock = SystemClock::instance());
    // Checks the identities before the summary.
    Result<void> validate() const;

    // id, projectId, status, summary, detailsJson, createdAt; absent values as null.
    static const json::Record<SyncActivity>& json_record();

    bool operator==(const SyncActivity&) const = default;
};

// A remembered answer to an incoming remote change of one path.
struct ReconciliationDecision {
    std::string id;
    std::string project_id;
    std::optional<std::string> storage_connection_id;
    std::optional<std::string> remote_destination;
    std::string relative_path;
    ReconciliationDecisionType decision_type = ReconciliationDecisionType::KeepRemoteOnly;
    std::optional<std::string> base_hash;
    std::optional<std::string> local_hash;
    std::optional<std::string> remote_hash;
    std::optional<std::string> remote_version_id;
    Timestamp created_at;
    Timestamp updated_at;
    bool is_active = true;

    // The connection, destination and remote version are stored unchecked.
    static Result<ReconciliationDecision> create(std::string_view project_id, std::string_view relative_path,
                                                 ReconciliationDecisionType decision_type,
                                                 std::optional<std::string> storage_connection_id,
                                                 std::optional<std::string> remote_destination,
                                                 std::optional<std::string> base_hash,
                                                 std::optional<std::string> local_hash,
                                                 std::optional<std::string> remote_hash,
                                                 std::optional<std::string> remote_version_id,
                                                 const Clock& clock = SystemClock::instance());
    Result<void> validate() const;

    // id, projectId, storageConnectionId, remoteDestination, relativePath,
    // decisionType, baseHash, localHash, remoteHash, remoteVersionId,
    // createdAt, updatedAt, isActive; absent optional values are left out.
    static const json::Record<ReconciliationDecision>& json_record();

    bool operator==(const ReconciliationDecision&) const = default;
};

}  // namespace quillset
