#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/domain/context.hpp"
#include "core/common/error.hpp"
#include "core/domain/provider_metadata.hpp"

namespace quillset {

// The sync state of a file or project as the user sees it. The position is the value.
enum class CanonicalSyncStatus : std::uint8_t {
    LocalOnly,
    Synced,
    LocalChanges,
    RemoteChanges,
    Syncing,
    Conflict,
    Error,
    Offline,
};

// "local_only", "synced", "local_changes", ...; the same texts in JSON.
std::string_view to_text(CanonicalSyncStatus status);
const json::EnumTexts<CanonicalSyncStatus>& json_enum_texts(json::EnumTag<CanonicalSyncStatus>);

// The sync state of one file.
struct CanonicalSyncItem {
    std::string project_id;
    std::string relative_path;
    ContextResourceType resource_type;
    std::optional<std::string> local_hash;
    std::optional<std::string> base_hash;
    std::optional<std::string> remote_hash;
    CanonicalSyncStatus status = CanonicalSyncStatus::LocalOnly;
    std::optional<std::uint64_t> size_bytes;
    std::optional<Timestamp> local_modified_at;
    std::optional<Timestamp> last_synced_at;
    std::optional<ProviderMetadata> provider_metadata;
    std::optional<std::string> error_message;

    // Status local_only and every optional field absent.
    static Result<CanonicalSyncItem> create(std::string_view project_id, std::string_view relative_path,
                                            ContextResourceType resource_type);
    Result<void> validate() const;

    // Keys in field order, camelCase; every absent optional value is left out.
    static const json::Record<CanonicalSyncItem>& json_record();

    bool operator==(const CanonicalSyncItem&) const = default;
};

// The sync state of one project: its items summed up.
struct CanonicalSyncState {
    std::string project_id;
    CanonicalSyncStatus overall_status = CanonicalSyncStatus::Synced;
    std::vector<CanonicalSyncItem> items;
    std::uint64_t pending_push_count = 0;
    std::uint64_t pending_pull_count = 0;
    std::uint64_t conflict_count = 0;
    std::optional<Timestamp> last_synced_at;
    std::optional<std::string> active_provider;
    std::optional<std::string> error_message;

    // Fails with the first invalid item's error.
    static Result<CanonicalSyncState> from_items(std::string_view project_id, std::vector<CanonicalSyncItem> items,
                                                 bool is_syncing, bool is_offline,
                                                 std::optional<std::string> active_provider,
                                                 std::optional<std::string> error_message);

    // Keys in field order, camelCase; absent lastSyncedAt, activeProvider and errorMessage are left out.
    static const json::Record<CanonicalSyncState>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const CanonicalSyncState&) const = default;
};

// Notification bodies can quote provider answers, so they pass through secret redaction.
std::string redact_notification_body(std::string_view body);

// A short message to the user about a sync event.
struct Notification {
    std::string id;
    std::uint8_t kind = 0;
    std::uint8_t priority = 0;
    std::string title;
    std::string body;
    std::optional<std::string> project_id;
    std::optional<std::string> project_name;
    Timestamp created_at;

    // The body is redacted; the title is kept as given.
    static Notification create(std::uint8_t kind, std::string title, std::string_view body,
                               std::optional<std::string> project_id, std::optional<std::string> project_name,
                               std::uint8_t priority, const Clock& clock = SystemClock::instance());

    bool operator==(const Notification&) const = default;
};

// Where notifications go; callable from any task.
class Notifier {
public:
    virtual ~Notifier() = default;
    virtual Result<void> notify(const Notification& notification) = 0;
};

// Keeps every notification for the life of the process.
class InMemoryNotifier final : public Notifier {
public:
    Result<void> notify(const Notification& notification) override;
    std::vector<Notification> notifications() const;

private:
    mutable std::mutex mutex_;
    std::vector<Notification> notifications_;
};

}  // namespace quillset
