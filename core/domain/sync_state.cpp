#include "core/domain/sync_state.hpp"

#include <fmt/format.h>

#include "core/common/uuid.hpp"
#include "core/domain/record_rules.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

using record_rules::validate_hash_if_present;
using record_rules::validate_relative_path;

const json::EnumTexts<ChangeType>& json_enum_texts(json::EnumTag<ChangeType>) {
    using enum ChangeType;
    static const json::EnumTexts<ChangeType> texts({{Create, "create"}, {Modify, "modify"}, {Delete, "delete"}});
    return texts;
}

const json::EnumTexts<PendingStatus>& json_enum_texts(json::EnumTag<PendingStatus>) {
    using enum PendingStatus;
    static const json::EnumTexts<PendingStatus> texts(
        {{Pending, "pending"}, {Processing, "processing"}, {Failed, "failed"}});
    return texts;
}

const json::EnumTexts<SyncActivityStatus>& json_enum_texts(json::EnumTag<SyncActivityStatus>) {
    using enum SyncActivityStatus;
    static const json::EnumTexts<SyncActivityStatus> texts({{Success, "success"},
                                                             {Conflict, "conflict"},
                                                             {Failed, "failed"},
                                                             {InProgress, "in_progress"},
                                                             {AlreadySyncing, "already_syncing"}});
    return texts;
}

const json::EnumTexts<ReconciliationDecisionType>& json_enum_texts(json::EnumTag<ReconciliationDecisionType>) {
    using enum ReconciliationDecisionType;
    static const json::EnumTexts<ReconciliationDecisionType> texts({{KeepRemoteOnly, "keep_remote_only"},
                                                                     {KeepLocalOnly, "keep_local_only"},
                                                                     {DeleteFromBoth, "delete_from_both"},
                                                                     {RestoreLocally, "restore_locally"},
                                                                     {ApplyMoveOrRename, "apply_move_or_rename"}});
    return texts;
}

std::string_view to_text(ChangeType type) { return json::enum_text(type); }
std::string_view to_text(PendingStatus status) { return json::enum_text(status); }
std::string_view to_text(SyncActivityStatus status) { return json::enum_text(status); }
std::string_view to_text(ReconciliationDecisionType type) { return json::enum_text(type); }

Result<SyncActivityStatus> parse_sync_activity_status(std::string_view text) {
    const std::string value = record_rules::folded(text);
    if (value == "success") return SyncActivityStatus::Success;
    if (value == "conflict") return SyncActivityStatus::Conflict;
    if (value == "failed") return SyncActivityStatus::Failed;
    if (value == "in_progress" || value == "inprogress") return SyncActivityStatus::InProgress;
    if (value == "already_syncing" || value == "alreadysyncing") return SyncActivityStatus::AlreadySyncing;
    return fail(AppError::validation(fmt::format("Invalid sync activity status: '{}'", value)));
}

Result<ReconciliationDecisionType> parse_reconciliation_decision_type(std::string_view text) {
    using enum ReconciliationDecisionType;
    for (auto type : {KeepRemoteOnly, KeepLocalOnly, DeleteFromBoth, RestoreLocally, ApplyMoveOrRename}) {
        if (text == to_text(type)) return type;
    }
    return fail(AppError::validation(fmt::format("Invalid reconciliation decision type: '{}'", text)));
}

Result<FileState> FileState::create(std::string_view project_id, std::string_view relative_path,
                                    std::optional<std::string> local_hash, std::optional<std::string> base_hash,
                                    std::optional<std::string> remote_version_id,
                                    std::optional<Timestamp> last_sync_timestamp, const Clock& clock) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    if (auto valid = validate_hash_if_present(local_hash); !valid) return fail(valid.error());
    if (auto valid = validate_hash_if_present(base_hash); !valid) return fail(valid.error());
    return FileState{
        .id = uuid::new_v4(),
        .project_id = std::string(project_id),
        .relative_path = std::move(*path),
        .current_local_hash = std::move(local_hash),
        .base_hash = std::move(base_hash),
        .remote_version_id = std::move(remote_version_id),
        .last_sync_timestamp = last_sync_timestamp,
        .updated_at = clock.now(),
        .provider_metadata_json = std::nullopt,
    };
}

Result<void> FileState::validate() const {
    if (auto valid = validate_id(id, "FileState ID"); !valid) return valid;
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return valid;
    if (auto valid = validate_relative_path(relative_path); !valid) return valid;
    if (auto valid = validate_hash_if_present(current_local_hash); !valid) return valid;
    return validate_hash_if_present(base_hash);
}

Result<PendingChange> PendingChange::create(std::string_view project_id, std::string_view relative_path,
                                            ChangeType change_type, std::optional<std::string> content_hash,
                                            const Clock& clock) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    if (auto valid = validate_hash_if_present(content_hash); !valid) return fail(valid.error());
    return PendingChange{
        .id = uuid::new_v4(),
        .project_id = std::string(project_id),
        .relative_path = std::move(*path),
        .change_type = change_type,
        .content_hash = std::move(content_hash),
        .detected_at = clock.now(),
        .retry_count = 0,
        .status = PendingStatus::Pending,
    };
}

Result<void> PendingChange::validate() const {
    if (auto valid = validate_id(id, "PendingChange ID"); !valid) return valid;
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return valid;
    if (auto valid = validate_relative_path(relative_path); !valid) return valid;
    return validate_hash_if_present(content_hash);
}

Result<SyncActivity> SyncActivity::create(std::optional<std::string_view> project_id, SyncActivityStatus status,
                                          std::string_view summary, std::optional<std::string> details_json,
                                          const Clock& clock) {
    std::string trimmed_summary = record_rules::trimmed(summary);
    if (trimmed_summary.empty()) return fail(AppError::validation("SyncActivity summary cannot be empty"));
    if (project_id) {
        if (auto valid = validate_id(*project_id, "Project ID"); !valid) return fail(valid.error());
    }
    return SyncActivity{
        .id = uuid::new_v4(),
        .project_id = project_id ? std::optional<std::string>(*project_id) : std::nullopt,
        .status = status,
        .summary = std::move(trimmed_summary),
        .details_json = std::move(details_json),
        .created_at = clock.now(),
    };
}

const json::Record<PendingChange>& PendingChange::json_record() {
    static const auto record = json::Record<PendingChange>("PendingChange")
                                   .required("id", &PendingChange::id)
                                   .required("projectId", &PendingChange::project_id)
                                   .required("relativePath", &PendingChange::relative_path)
                                   .required("changeType", &PendingChange::change_type)
                                   .optional("contentHash", &PendingChange::content_hash)
                                   .required("detectedAt", &PendingChange::detected_at)
                                   .required("retryCount", &PendingChange::retry_count)
                                   .required("status", &PendingChange::status);
    return record;
}

const json::Record<ReconciliationDecision>& ReconciliationDecision::json_record() {
    using Decision = ReconciliationDecision;
    using json::Omit;
    static const auto record =
        json::Record<Decision>("ReconciliationDecision")
            .required("id", &Decision::id)
            .required("projectId", &Decision::project_id)
            .optional("storageConnectionId", &Decision::storage_connection_id, Omit::when_absent)
            .optional("remoteDestination", &Decision::remote_destination, Omit::when_absent)
            .required("relativePath", &Decision::relative_path)
            .required("decisionType", &Decision::decision_type)
            .optional("baseHash", &Decision::base_hash, Omit::when_absent)
            .optional("localHash", &Decision::local_hash, Omit::when_absent)
            .optional("remoteHash", &Decision::remote_hash, Omit::when_absent)
            .optional("remoteVersionId", &Decision::remote_version_id, Omit::when_absent)
            .required("createdAt", &Decision::created_at)
            .required("updatedAt", &Decision::updated_at)
            .required("isActive", &Decision::is_active);
    return record;
}

const json::Record<SyncActivity>& SyncActivity::json_record() {
    static const auto record = json::Record<SyncActivity>("SyncActivity")
                                   .required("id", &SyncActivity::id)
                                   .required("projectId", &SyncActivity::project_id)
                                   .required("status", &SyncActivity::status)
                                   .required("summary", &SyncActivity::summary)
                                   .required("detailsJson", &SyncActivity::details_json)
                                   .required("createdAt", &SyncActivity::created_at);
    return record;
}

Result<void> SyncActivity::validate() const {
    if (auto valid = validate_id(id, "SyncActivity ID"); !valid) return valid;
    if (project_id) {
        if (auto valid = validate_id(*project_id, "Project ID"); !valid) return valid;
    }
    if (record_rules::is_blank(summary)) return fail(AppError::validation("SyncActivity summary cannot be empty"));
    return {};
}

Result<ReconciliationDecision> ReconciliationDecision::create(
    std::string_view project_id, std::string_view relative_path, ReconciliationDecisionType decision_type,
    std::optional<std::string> storage_connection_id, std::optional<std::string> remote_destination,
    std::optional<std::string> base_hash, std::optional<std::string> local_hash,
    std::optional<std::string> remote_hash, std::optional<std::string> remote_version_id, const Clock& clock) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    for (const auto* hash : {&local_hash, &base_hash, &remote_hash}) {
        if (auto valid = validate_hash_if_present(*hash); !valid) return fail(valid.error());
    }
    const Timestamp now = clock.now();
    return ReconciliationDecision{
        .id = uuid::new_v4(),
        .project_id = std::string(project_id),
        .storage_connection_id = std::move(storage_connection_id),
        .remote_destination = std::move(remote_destination),
        .relative_path = std::move(*path),
        .decision_type = decision_type,
        .base_hash = std::move(base_hash),
        .local_hash = std::move(local_hash),
        .remote_hash = std::move(remote_hash),
        .remote_version_id = std::move(remote_version_id),
        .created_at = now,
        .updated_at = now,
        .is_active = true,
    };
}

Result<void> ReconciliationDecision::validate() const {
    if (auto valid = validate_id(id, "Decision ID"); !valid) return valid;
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return valid;
    if (auto valid = validate_relative_path(relative_path); !valid) return valid;
    for (const auto* hash : {&local_hash, &base_hash, &remote_hash}) {
        if (auto valid = validate_hash_if_present(*hash); !valid) return valid;
    }
    return {};
}

}  // namespace quillset
