/*
 * Maps the diagnostics structs to JSON. Each json_record() pairs keys with member pointers, and
 * serialize() hands the whole bundle to the writer, which reaches the nested parts through tables
 * of their own. The order of calls in a chain sets the order of keys in the output, and the key
 * strings are independent of the C++ member names. The tables are function-local statics, built on
 * the first call and shared by reference from then on.
 */
#include "core/domain/diagnostics.hpp"

namespace quillset {

// commit_hash is optional in C++ but required here, which keeps its key in the output: nullopt
// gives "commitHash": null instead of a missing line.
const json::Record<SystemDiagnostics>& SystemDiagnostics::json_record() {
    using T = SystemDiagnostics;
    static const auto record = json::Record<T>("SystemDiagnostics")
                                   .required("appName", &T::app_name)
                                   .required("appVersion", &T::app_version)
                                   .required("commitHash", &T::commit_hash)
                                   .required("osType", &T::os_type)
                                   .required("osVersion", &T::os_version)
                                   .required("platformArch", &T::platform_arch)
                                   .required("deviceId", &T::device_id)
                                   .required("dataDir", &T::data_dir)
                                   .required("uptimeSeconds", &T::uptime_seconds);
    return record;
}

// tableCounts becomes a nested object with one key per table, such as {"projects": 2}. std::map
// iterates in key order, so the order in which counts were inserted leaves no trace.
const json::Record<DatabaseDiagnostics>& DatabaseDiagnostics::json_record() {
    using T = DatabaseDiagnostics;
    static const auto record = json::Record<T>("DatabaseDiagnostics")
                                   .required("isConnected", &T::is_connected)
                                   .required("dbPath", &T::db_path)
                                   .required("fileSizeBytes", &T::file_size_bytes)
                                   .required("schemaVersion", &T::schema_version)
                                   .required("integrityOk", &T::integrity_ok)
                                   .required("integrityMessage", &T::integrity_message)
                                   .required("tableCounts", &T::table_counts)
                                   .required("lastBackupPath", &T::last_backup_path);
    return record;
}

// The type of the unnamed argument picks this overload. The strings belong to the export format:
// renaming an enumerator leaves the output as it is, while editing a string changes it. A new
// state needs a pair here as well.
const json::EnumTexts<WatcherState>& json_enum_texts(json::EnumTag<WatcherState>) {
    using enum WatcherState;
    static const json::EnumTexts<WatcherState> texts(
        {{Active, "active"}, {Degraded, "degraded"}, {Error, "error"}, {Stopped, "stopped"}});
    return texts;
}

// state goes out through the text table above, so Degraded reads "degraded". A watcher that has
// seen no event and no error still has both keys, with null values.
const json::Record<WatcherHealth>& WatcherHealth::json_record() {
    using T = WatcherHealth;
    static const auto record = json::Record<T>("WatcherHealth")
                                   .required("state", &T::state)
                                   .required("watchedProjectsCount", &T::watched_projects_count)
                                   .required("lastEventAt", &T::last_event_at)
                                   .required("lastError", &T::last_error)
                                   .required("pendingQueueCount", &T::pending_queue_count);
    return record;
}

// A default ProviderDiagnostics gives false for the two flags and null for the six other keys, so
// the section keeps its shape when no provider is connected.
const json::Record<ProviderDiagnostics>& ProviderDiagnostics::json_record() {
    using T = ProviderDiagnostics;
    static const auto record = json::Record<T>("ProviderDiagnostics")
                                   .required("hasActiveConnection", &T::has_active_connection)
                                   .required("providerType", &T::provider_type)
                                   .required("accountName", &T::account_name)
                                   .required("destinationPath", &T::destination_path)
                                   .required("isConnected", &T::is_connected)
                                   .required("lastError", &T::last_error)
                                   .required("rateLimitRemaining", &T::rate_limit_remaining)
                                   .required("rateLimitReset", &T::rate_limit_reset);
    return record;
}

// Two kinds of absence meet here: a missing canonical_identity is written as null, but local_path
// is a plain string and is written as "" when empty. A reader of the export has to expect both.
const json::Record<ProjectDiagnostics>& ProjectDiagnostics::json_record() {
    using T = ProjectDiagnostics;
    static const auto record = json::Record<T>("ProjectDiagnostics")
                                   .required("id", &T::id)
                                   .required("name", &T::name)
                                   .required("canonicalIdentity", &T::canonical_identity)
                                   .required("localPath", &T::local_path)
                                   .required("syncPolicy", &T::sync_policy)
                                   .required("syncEnabled", &T::sync_enabled)
                                   .required("isPaused", &T::is_paused)
                                   .required("trackedContextCount", &T::tracked_context_count)
                                   .required("fileStateCount", &T::file_state_count)
                                   .required("pendingChangeCount", &T::pending_change_count);
    return record;
}

// detectedAt is written as UTC text with a fraction only where there is one: 1,000 nanoseconds
// after the epoch gives "1970-01-01T00:00:00.000001Z". changeType and status are plain strings and
// go out as they stand, without an enum table.
const json::Record<PendingChangeSummary>& PendingChangeSummary::json_record() {
    using T = PendingChangeSummary;
    static const auto record = json::Record<T>("PendingChangeSummary")
                                   .required("id", &T::id)
                                   .required("projectId", &T::project_id)
                                   .required("projectName", &T::project_name)
                                   .required("relativePath", &T::relative_path)
                                   .required("changeType", &T::change_type)
                                   .required("detectedAt", &T::detected_at)
                                   .required("retryCount", &T::retry_count)
                                   .required("status", &T::status);
    return record;
}

// The parts bring their own tables, so a new field in WatcherHealth, for example, is registered
// there and not here. Renaming or moving a line in this chain changes the exported text, which the
// layout test compares in full.
const json::Record<DiagnosticsBundle>& DiagnosticsBundle::json_record() {
    using T = DiagnosticsBundle;
    static const auto record = json::Record<T>("DiagnosticsBundle")
                                   .required("generatedAt", &T::generated_at)
                                   .required("system", &T::system)
                                   .required("database", &T::database)
                                   .required("watcher", &T::watcher)
                                   .required("provider", &T::provider)
                                   .required("projects", &T::projects)
                                   .required("pendingChanges", &T::pending_changes)
                                   .required("recentActivities", &T::recent_activities)
                                   .required("sanitizedLogs", &T::sanitized_logs);
    return record;
}

// Texts are always writable: the writer replaces bytes that are not UTF-8.
std::string DiagnosticsBundle::serialize() const { return *json::write_pretty(*this); }

}  // namespace quillset
