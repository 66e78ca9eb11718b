#include "core/domain/canonical_sync.hpp"

#include "core/common/uuid.hpp"
#include "core/domain/record_rules.hpp"
#include "core/domain/validation.hpp"
#include "core/common/redaction.hpp"

namespace quillset {

namespace {

CanonicalSyncStatus summarize(const std::vector<CanonicalSyncItem>& items, bool is_syncing, bool is_offline,
                                   bool has_error, std::uint64_t conflicts, std::uint64_t pushes,
                                   std::uint64_t pulls) {
    using enum CanonicalSyncStatus;
    if (has_error) return Error;
    if (is_syncing) return Syncing;
    if (is_offline) return Offline;
    if (conflicts > 0) return Conflict;
    if (pushes > 0) return LocalChanges;
    if (pulls > 0) return RemoteChanges;
    for (const auto& item : items) {
        if (item.status != Synced) return LocalOnly;
    }
    return Synced;
}

}  // namespace

const json::EnumTexts<CanonicalSyncStatus>& json_enum_texts(json::EnumTag<CanonicalSyncStatus>) {
    using enum CanonicalSyncStatus;
    static const json::EnumTexts<CanonicalSyncStatus> texts({{LocalOnly, "local_only"},
                                                              {Synced, "synced"},
                                                              {LocalChanges, "local_changes"},
                                                              {RemoteChanges, "remote_changes"},
                                                              {Syncing, "syncing"},
                                                              {Conflict, "conflict"},
                                                              {Error, "error"},
                                                              {Offline, "offline"}});
    return texts;
}

std::string_view to_text(CanonicalSyncStatus status) { return json::enum_text(status); }

Result<CanonicalSyncItem> CanonicalSyncItem::create(std::string_view project_id, std::string_view relative_path,
                                                    ContextResourceType resource_type) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    CanonicalSyncItem item;
    item.project_id = std::string(project_id);
    item.relative_path = std::move(*path);
    item.resource_type = std::move(resource_type);
    return item;
}

Result<void> CanonicalSyncItem::validate() const {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return valid;
    if (auto valid = record_rules::validate_relative_path(relative_path); !valid) return valid;
    for (const auto* hash : {&local_hash, &base_hash, &remote_hash}) {
        if (auto valid = record_rules::validate_hash_if_present(*hash); !valid) return valid;
    }
    return {};
}

Result<CanonicalSyncState> CanonicalSyncState::from_items(std::string_view project_id,
                                                          std::vector<CanonicalSyncItem> items, bool is_syncing,
                                                          bool is_offline, std::optional<std::string> active_provider,
                                                          std::optional<std::string> error_message) {
    if (auto valid = validate_id(project_id, "Project ID"); !valid) return fail(valid.error());
    CanonicalSyncState state;
    state.project_id = std::string(project_id);
    for (const auto& item : items) {
        if (auto valid = item.validate(); !valid) return fail(valid.error());
        switch (item.status) {
            case CanonicalSyncStatus::Conflict: ++state.conflict_count; break;
            case CanonicalSyncStatus::LocalChanges: ++state.pending_push_count; break;
            case CanonicalSyncStatus::RemoteChanges: ++state.pending_pull_count; break;
            default: break;
        }
        if (item.last_synced_at && (!state.last_synced_at || *item.last_synced_at > *state.last_synced_at)) {
            state.last_synced_at = item.last_synced_at;
        }
    }
    state.overall_status = summarize(items, is_syncing, is_offline, error_message.has_value(),
                                          state.conflict_count, state.pending_push_count, state.pending_pull_count);
    state.items = std::move(items);
    state.active_provider = std::move(active_provider);
    state.error_message = std::move(error_message);
    return state;
}

std::string redact_notification_body(std::string_view body) { return redact_secrets(body); }

Notification Notification::create(std::uint8_t kind, std::string title, std::string_view body,
                                  std::optional<std::string> project_id, std::optional<std::string> project_name,
                                  std::uint8_t priority, const Clock& clock) {
    return Notification{
        .id = uuid::new_v4(),
        .kind = kind,
        .priority = priority,
        .title = std::move(title),
        .body = redact_notification_body(body),
        .project_id = std::move(project_id),
        .project_name = std::move(project_name),
        .created_at = clock.now(),
    };
}

Result<void> InMemoryNotifier::notify(const Notification& notification) {
    std::lock_guard lock(mutex_);
    notifications_.push_back(notification);
    return {};
}

std::vector<Notification> InMemoryNotifier::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

const json::Record<CanonicalSyncItem>& CanonicalSyncItem::json_record() {
    using Item = CanonicalSyncItem;
    using json::Omit;
    static const auto record = json::Record<Item>("CanonicalSyncItem")
                                   .required("projectId", &Item::project_id)
                                   .required("relativePath", &Item::relative_path)
                                   .required("resourceType", &Item::resource_type)
                                   .optional("localHash", &Item::local_hash, Omit::when_absent)
                                   .optional("baseHash", &Item::base_hash, Omit::when_absent)
                                   .optional("remoteHash", &Item::remote_hash, Omit::when_absent)
                                   .required("status", &Item::status)
                                   .optional("sizeBytes", &Item::size_bytes, Omit::when_absent)
                                   .optional("localModifiedAt", &Item::local_modified_at, Omit::when_absent)
                                   .optional("lastSyncedAt", &Item::last_synced_at, Omit::when_absent)
                                   .optional("providerMetadata", &Item::provider_metadata, Omit::when_absent)
                                   .optional("errorMessage", &Item::error_message, Omit::when_absent);
    return record;
}

const json::Record<CanonicalSyncState>& CanonicalSyncState::json_record() {
    using State = CanonicalSyncState;
    using json::Omit;
    static const auto record = json::Record<State>("CanonicalSyncState")
                                   .required("projectId", &State::project_id)
                                   .required("overallStatus", &State::overall_status)
                                   .required("items", &State::items)
                                   .required("pendingPushCount", &State::pending_push_count)
                                   .required("pendingPullCount", &State::pending_pull_count)
                                   .required("conflictCount", &State::conflict_count)
                                   .optional("lastSyncedAt", &State::last_synced_at, Omit::when_absent)
                                   .optional("activeProvider", &State::active_provider, Omit::when_absent)
                                   .optional("errorMessage", &State::error_message, Omit::when_absent);
    return record;
}

std::expected<std::string, json::WriteError> CanonicalSyncState::to_json_text() const {
    return json::write_compact(*this);
}

}  // namespace quillset
