/*
 * Holds a snapshot of the application's condition as plain structs, gathered in DiagnosticsBundle
 * and turned into text by its serialize(). The structs have no constructors and check nothing, so
 * whoever fills them answers for their consistency. They are aggregates: code that fills them with
 * braces relies on the order of the fields, and a field added in the middle shifts the values
 * behind it. A new field also needs a line in the json_record() of its struct to reach the export.
 */
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/domain/sync_state.hpp"

// The diagnostics export and its parts. Data only: every JSON member is always
// written, absent values as null, in the declared order.
namespace quillset {

struct SystemDiagnostics {
    std::string app_name;
    std::string app_version;
    // An unset hash is exported as null, which keeps it distinct from an empty string.
    std::optional<std::string> commit_hash;
    std::string os_type;
    std::string os_version;
    std::string platform_arch;
    std::string device_id;
    std::string data_dir;
    std::uint64_t uptime_seconds = 0;

    static const json::Record<SystemDiagnostics>& json_record();
    // Compares member by member, so a new field takes part without a change here.
    bool operator==(const SystemDiagnostics&) const = default;
};

// The defaults describe a database that was not reached: not connected, integrity not confirmed,
// sizes and version zero.
struct DatabaseDiagnostics {
    bool is_connected = false;
    std::string db_path;
    std::uint64_t file_size_bytes = 0;
    std::uint32_t schema_version = 0;
    bool integrity_ok = false;
    std::string integrity_message;
    // Table name to row count, kept sorted by name.
    std::map<std::string, std::int64_t> table_counts;
    std::optional<std::string> last_backup_path;

    static const json::Record<DatabaseDiagnostics>& json_record();
    bool operator==(const DatabaseDiagnostics&) const = default;
};

// The exported words for these states come from json_enum_texts, not from the enumerator names or
// their order.
enum class WatcherState : std::uint8_t { Active, Degraded, Error, Stopped };

const json::EnumTexts<WatcherState>& json_enum_texts(json::EnumTag<WatcherState>);

struct WatcherHealth {
    // Starts as Stopped, so a record that nobody filled does not claim a running watcher.
    WatcherState state = WatcherState::Stopped;
    std::uint64_t watched_projects_count = 0;
    // Unset until there is an event to report; exported as null.
    std::optional<Timestamp> last_event_at;
    std::optional<std::string> last_error;
    std::uint64_t pending_queue_count = 0;

    static const json::Record<WatcherHealth>& json_record();
    bool operator==(const WatcherHealth&) const = default;
};

struct ProviderDiagnostics {
    bool has_active_connection = false;
    std::optional<std::string> provider_type;
    std::optional<std::string> account_name;
    std::optional<std::string> destination_path;
    bool is_connected = false;
    std::optional<std::string> last_error;
    // Optional because zero is a real value here: 0 means nothing is left, nullopt means the limit
    // is not known.
    std::optional<std::uint32_t> rate_limit_remaining;
    // Text rather than a Timestamp, so it is exported exactly as it was received.
    std::optional<std::string> rate_limit_reset;

    static const json::Record<ProviderDiagnostics>& json_record();
    bool operator==(const ProviderDiagnostics&) const = default;
};

struct ProjectDiagnostics {
    std::string id;
    std::string name;
    std::optional<std::string> canonical_identity;
    // Empty for a cloud-only workspace.
    std::string local_path;
    // Already in text form, for example "interval:300s".
    std::string sync_policy;
    bool sync_enabled = false;
    bool is_paused = false;
    std::uint64_t tracked_context_count = 0;
    std::uint64_t file_state_count = 0;
    std::uint64_t pending_change_count = 0;

    static const json::Record<ProjectDiagnostics>& json_record();
    bool operator==(const ProjectDiagnostics&) const = default;
};

struct PendingChangeSummary {
    std::string id;
    std::string project_id;
    std::string project_name;
    std::string relative_path;
    std::string change_type;
    // Has no initializer here, so it starts with whatever Timestamp's own default is; set it
    // before exporting.
    Timestamp detected_at;
    std::uint32_t retry_count = 0;
    std::string status;

    static const json::Record<PendingChangeSummary>& json_record();
    bool operator==(const PendingChangeSummary&) const = default;
};

struct DiagnosticsBundle {
    // The only time that covers the whole bundle; the parts carry no collection time of their own.
    Timestamp generated_at;
    SystemDiagnostics system;
    DatabaseDiagnostics database;
    WatcherHealth watcher;
    ProviderDiagnostics provider;
    std::vector<ProjectDiagnostics> projects;
    std::vector<PendingChangeSummary> pending_changes;
    // Newest first.
    std::vector<SyncActivity> recent_activities;
    // Already redacted.
    std::vector<std::string> sanitized_logs;

    // The export: indented by two spaces per level, empty lists as [].
    std::string serialize() const;

    static const json::Record<DiagnosticsBundle>& json_record();
    bool operator==(const DiagnosticsBundle&) const = default;
};

}  // namespace quillset
