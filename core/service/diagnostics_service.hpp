#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/common/error.hpp"
#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/common/time.hpp"
#include "core/domain/diagnostics.hpp"
#include "core/platform/app_config.hpp"
#include "core/storage/db.hpp"

namespace quillset {

class CoreServiceContainer;

// {"isConnected", "schemaVersion", "dbPath"}
struct DatabaseStatus {
    bool is_connected = true;
    // The migration level; 0 when it cannot be read.
    std::uint32_t schema_version = 0;
    std::string db_path;

    static const json::Record<DatabaseStatus>& json_record();
    bool operator==(const DatabaseStatus&) const = default;
};

// The watcher part of a bundle when the watcher's own health cannot be read:
// stopped, nothing watched, nothing queued.
WatcherHealth fallback_watcher_health();

// One consistent view of the installation, read under one hold of the
// database lock. The database part runs SQLite's quick check and reports the
// migration level; a failed row count leaves its key out.
Result<DiagnosticsBundle> collect_diagnostics_bundle(DatabaseHandle& db, const AppConfig& config,
                                                     WatcherHealth watcher,
                                                     std::chrono::steady_clock::time_point started_at,
                                                     const Clock& clock = SystemClock::instance());

// "<stem>.bak.<YYYYmmdd_HHMMSS>" beside the database file.
std::filesystem::path default_backup_path(const std::filesystem::path& db_path, Timestamp now);

// A complete copy of the database, write-ahead log included, made with
// VACUUM INTO a temporary file beside the destination and renamed over it.
// The live database and its companion files are refused; a missing folder is
// an IO_ERROR and is not created.
Result<std::filesystem::path> create_database_backup(DatabaseHandle& db, const std::filesystem::path& destination);

// ---- rebuilding a project's local index from its cloud manifest

struct ManifestRebuildReport {
    std::string project_id;  // as asked for
    std::string project_name;
    std::uint32_t cloud_manifest_version = 0;  // the manifest's schema version
    std::uint64_t tracked_resources_found = 0;
    std::uint64_t file_states_rebuilt = 0;
    std::uint64_t disk_files_matched = 0;  // the local file has the manifest's hash
    std::uint64_t disk_files_missing = 0;  // every other resource
    std::uint64_t pending_changes_cleared = 0;
    std::string status = "success";
    std::string message;

    // projectId, projectName, cloudManifestVersion, trackedResourcesFound,
    // fileStatesRebuilt, diskFilesMatched, diskFilesMissing,
    // pendingChangesCleared, status, message.
    static const json::Record<ManifestRebuildReport>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;
    bool operator==(const ManifestRebuildReport&) const = default;
};

// Records a context resource and a file state (base = the manifest's hash) for
// every resource the project's cloud manifest lists, telling from the local
// file at its place, found only inside the project folder, whether it
// matches; then empties the project's pending queue and adds one line of
// history. All rows commit together. Reads the cloud, writes only the
// database. The connection is the project's own, else the active one, else
// the oldest.
Result<ManifestRebuildReport> rebuild_project_from_cloud_manifest(const CoreServiceContainer& container,
                                                                  std::string_view project_id);

// ---- the tray

// Snake_case texts in JSON. The snapshot itself only ever holds synced,
// pending, conflict and paused.
enum class TraySyncState : std::uint8_t { Synced, Syncing, Pending, Conflict, Offline, Paused, Error };

const json::EnumTexts<TraySyncState>& json_enum_texts(json::EnumTag<TraySyncState>);

struct TrayProjectEntry {
    std::string project_id;
    std::string project_name;
    std::optional<std::string> canonical_identity;
    TraySyncState state = TraySyncState::Synced;
    // Queued changes with status pending.
    std::uint64_t pending_changes_count = 0;
    // The all-projects flag, the same in every entry.
    bool is_paused = false;
    std::optional<Timestamp> last_sync_at;
    // The paths whose incoming change a halted sync holds back for review
    // until a sync completes or the change is taken in; ordered by path.
    std::vector<std::string> awaiting_review;

    static const json::Record<TrayProjectEntry>& json_record();
    bool operator==(const TrayProjectEntry&) const = default;
};

struct TrayMenuState {
    TraySyncState aggregate_state = TraySyncState::Synced;
    std::string status_label;
    std::uint64_t total_pending_changes = 0;
    std::uint64_t total_conflicts = 0;
    std::vector<TrayProjectEntry> projects;
    // There is at least one project and every one is paused.
    bool is_paused = false;
    bool is_offline = false;
    std::uint64_t project_count = 0;

    static const json::Record<TrayMenuState>& json_record();
    bool operator==(const TrayMenuState&) const = default;
};

struct TrayActionResult {
    std::string action;
    bool success = false;
    std::string message;
    std::optional<nlohmann::json> data;

    static const json::Record<TrayActionResult>& json_record();
    bool operator==(const TrayActionResult&) const = default;
};

// The aggregate state and its one-line label.
std::pair<TraySyncState, std::string> summarize_tray_status(std::span<const TrayProjectEntry> entries);

// Every project's line under one hold of the database lock; `all_paused` is
// the caller's all-projects flag. A project is in conflict while a halted
// sync's conflict on one of its files stands unresolved; its review stands
// while a halt's held-back paths are not settled.
Result<TrayMenuState> build_tray_menu_state(DatabaseHandle& db, bool all_paused);

}  // namespace quillset
