/*
 * Collects the state of the app for support and for the tray menu, and writes database backups.
 * The container's methods at the end are the entry points: they read settings, the clock or the
 * watcher, then call the free functions above them, which take the database lock and run their
 * queries under it. A bundle is put together from small helpers that work on the already locked
 * connection. The tray menu is built per project first and then summed up into one state and
 * label. Failures travel back as Result values, except where a default is good enough to show.
 */
#include "core/service/diagnostics_service.hpp"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "core/common/app_version.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/path_text.hpp"
#include "core/common/uuid.hpp"
#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"
#include "core/logging/log_buffer.hpp"
#include "core/platform/system_info.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/sync/halted_conflicts.hpp"
#include "core/service/sync_service.hpp"
#include "core/service/watcher_services.hpp"
#include "core/storage/repository/app_metadata_repo.hpp"
#include "core/storage/repository/device_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/standing_review_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"

namespace quillset {
namespace {

// These bound the parts of the bundle that grow with use: recent activities and log lines.
constexpr std::uint32_t kBundleActivityLimit = 50;
constexpr std::size_t kBundleLogLines = 50;

std::string policy_text(const SyncPolicy& policy) {
    switch (policy.kind) {
        case SyncPolicy::Kind::Manual: return "Manual";
        case SyncPolicy::Kind::Immediate: return "Immediate";
        // Doubled braces are how fmt prints a literal brace: 300 seconds gives "Interval {
        // seconds: 300 }".
        case SyncPolicy::Kind::Interval: return fmt::format("Interval {{ seconds: {} }}", policy.seconds);
    }
    // Reached only by a value outside the enumerators. With no default case in the switch, a
    // compiler can still warn when a new kind is not handled.
    return "Manual";
}

std::string change_type_text(ChangeType type) {
    switch (type) {
        case ChangeType::Create: return "Create";
        case ChangeType::Modify: return "Modify";
        case ChangeType::Delete: return "Delete";
    }
    // The same fallback as for policies: a value outside the enumerators is shown as a
    // modification.
    return "Modify";
}

// The caller holds the database lock and passes one time for all projects, so their pauses are
// judged at the same moment. The counts are the sizes of the loaded lists, and the first list that
// fails to load ends the whole line.
Result<ProjectDiagnostics> project_diagnostics(sqlite::Connection& connection, const Project& project,
                                               Timestamp now) {
    auto tracked = TrackedContextRepository::list_for_project(connection, project.id);
    if (!tracked) return fail(std::move(tracked.error()));
    auto states = FileStateRepository::list_for_project(connection, project.id);
    if (!states) return fail(std::move(states.error()));
    auto pending = PendingQueueRepository::list_for_project(connection, project.id);
    if (!pending) return fail(std::move(pending.error()));
    // Evaluated once, because sync_enabled and is_paused below must be exact opposites.
    const bool paused = is_paused(project, now);
    return ProjectDiagnostics{
        .id = project.id,
        .name = project.display_name(),
        .canonical_identity = project.canonical_identity,
        .local_path = project.local_path.value_or(""),
        .sync_policy = policy_text(project.sync_policy),
        .sync_enabled = !paused,
        .is_paused = paused,
        .tracked_context_count = tracked->size(),
        .file_state_count = states->size(),
        .pending_change_count = pending->size(),
    };
}

// SQLite's quick check: whether it said exactly "ok", and its rows joined.
std::pair<bool, std::string> quick_check(sqlite::Connection& connection) {
    auto rows = connection.query_all("PRAGMA quick_check", [](const sqlite::Row& row) { return row.text(0); });
    if (!rows) {
        const AppError& error = rows.error();
        // A check that cannot run is reported as a failed check with the reason as its message, so
        // the rest of the bundle can still be built.
        return {false, error.details ? *error.details : error.message};
    }
    std::string message;
    // The separator goes in front of every row but the first: rows "a" and "b" give "a; b".
    for (const std::string& row : *rows) message += (message.empty() ? "" : "; ") + row;
    // A healthy database answers with the single row "ok". No rows, several rows or any other text
    // count as failure.
    return {rows->size() == 1 && rows->front() == "ok", message};
}

// Nothing in here fails the caller: a value that cannot be read is left out or replaced by a
// default. The caller must hold the lock that the database reference comes from.
DatabaseDiagnostics database_diagnostics(Database& database, const AppConfig& config) {
    DatabaseDiagnostics out;
    out.is_connected = true;
    out.db_path = shown(config.db_path);
    // Committed pages wait in the write-ahead log until a checkpoint: the size on disk is both files.
    for (const auto& file : {config.db_path, std::filesystem::path(config.db_path.string() + "-wal")}) {
        // The error code keeps a missing file from throwing. With 4096 bytes in the main file and
        // 8192 in the log the size grows by 12288; without a log file it grows by 4096.
        std::error_code error;
        const auto size = std::filesystem::file_size(file, error);
        if (!error) out.file_size_bytes += size;
    }
    out.schema_version = database.schema_version().value_or(0);
    std::tie(out.integrity_ok, out.integrity_message) = quick_check(database.connection());
    static constexpr std::pair<std::string_view, CountedTable> kCounted[] = {
        {"projects", CountedTable::Projects},
        {"tracked_contexts", CountedTable::TrackedContexts},
        {"file_states", CountedTable::FileStates},
        {"pending_queue", CountedTable::PendingChanges},
        {"sync_activities", CountedTable::SyncActivities},
    };
    for (const auto& [key, table] : kCounted) {
        // A table whose count fails has no entry at all, which keeps it apart from a table with 0
        // rows.
        if (auto count = count_table_rows(database.connection(), table)) out.table_counts.emplace(key, *count);
    }
    return out;
}

// Without an active connection the result keeps its default values. That is a normal state, not an
// error.
ProviderDiagnostics provider_diagnostics(const std::optional<StorageConnection>& active) {
    ProviderDiagnostics out;
    if (!active) return out;
    out.has_active_connection = true;
    out.provider_type = std::string(to_text(active->provider_type));
    out.account_name = active->account_name;
    out.destination_path = active->destination_path;
    // Taken from the stored flag; the provider itself is not contacted.
    out.is_connected = active->is_active;
    return out;
}

// Cuts the digits out by position, so it depends on the fixed layout of the database text. For
// example, 2024-03-09T14:05:07 becomes 20240309_140507. Anything finer than a second is dropped,
// so two calls within one second give the same text.
std::string backup_time_text(Timestamp now) {
    const std::string text = now.to_db_text();  // YYYY-MM-DDTHH:MM:SS...
    return text.substr(0, 4) + text.substr(5, 2) + text.substr(8, 2) + "_" + text.substr(11, 2) + text.substr(14, 2) +
           text.substr(17, 2);
}

// Gives the I/O failures of a backup one common opening, followed by the cause.
AppError backup_error(std::string_view cause) {
    return {ErrorCode::IoError, fmt::format("Failed to create database backup: {}", cause)};
}

}  // namespace

const json::Record<DatabaseStatus>& DatabaseStatus::json_record() {
    using T = DatabaseStatus;
    // Built on the first call and shared afterwards. The quoted names are the JSON keys that
    // readers depend on, so a member can be renamed freely but its key cannot.
    static const auto record = json::Record<T>("DatabaseStatus")
                                   .required("isConnected", &T::is_connected)
                                   .required("schemaVersion", &T::schema_version)
                                   .required("dbPath", &T::db_path);
    return record;
}

// Stands in for a watcher whose health could not be read. Everything but the state keeps its
// default.
WatcherHealth fallback_watcher_health() {
    WatcherHealth health;
    health.state = WatcherState::Stopped;
    return health;
}

// One lock covers all the database reads, so projects, pending changes and activities are not
// changed through this handle between the queries. Failing to list projects, pending changes, the
// active connection or activities fails the bundle, while a missing device id or database figure
// is replaced or left out.
Result<DiagnosticsBundle> collect_diagnostics_bundle(DatabaseHandle& db, const AppConfig& config,
                                                     WatcherHealth watcher,
                                                     std::chrono::steady_clock::time_point started_at,
                                                     const Clock& clock) {
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    DiagnosticsBundle bundle;
    bundle.watcher = std::move(watcher);

    auto projects = ProjectRepository::list(connection);
    if (!projects) return fail(std::move(projects.error()));
    // One reading for all projects, so a pause that runs out during the loop is not judged
    // differently from one to the next.
    const Timestamp now = clock.now();
    for (const Project& project : *projects) {
        auto line = project_diagnostics(connection, project, now);
        if (!line) return fail(std::move(line.error()));
        bundle.projects.push_back(std::move(*line));
    }

    auto pending = PendingQueueRepository::list_recent(connection, std::nullopt);
    if (!pending) return fail(std::move(pending.error()));
    for (PendingChange& change : *pending) {
        // Kept when no listed project has the change's id, so the change still appears in the
        // bundle.
        std::string name = "Unknown";
        for (const Project& project : *projects) {
            if (project.id == change.project_id) {
                name = project.display_name();
                break;
            }
        }
        // The members are moved out of the change here, so the name lookup by project id has to
        // come first.
        bundle.pending_changes.push_back(PendingChangeSummary{
            .id = std::move(change.id),
            .project_id = std::move(change.project_id),
            .project_name = std::move(name),
            .relative_path = std::move(change.relative_path),
            .change_type = change_type_text(change.change_type),
            .detected_at = change.detected_at,
            .retry_count = change.retry_count,
            .status = std::string(to_text(change.status)),
        });
    }

    auto active = StorageConnectionRepository::find_active(connection);
    // This tests whether the query failed. Finding no active connection is a success with an empty
    // optional, which provider_diagnostics handles.
    if (!active) return fail(std::move(active.error()));
    bundle.provider = provider_diagnostics(*active);
    bundle.database = database_diagnostics(lock.database(), config);

    std::string device_id = "unknown";
    // The first listed device supplies the id. A failed or empty list leaves "unknown" and does
    // not stop the bundle.
    if (auto devices = DeviceRepository::list(connection); devices && !devices->empty()) {
        device_id = devices->front().id;
    }
    // The steady clock does not follow changes to the system time, so the uptime cannot jump with
    // them. Below, whole seconds are kept, so 59.9 seconds count as 59, and a negative span
    // becomes 0, since converting -1 to unsigned would give a huge number.
    const auto elapsed = std::chrono::steady_clock::now() - started_at;
    bundle.system = SystemDiagnostics{
        .app_name = std::string(kProductName),
        .app_version = std::string(app_version()),
        .commit_hash = std::nullopt,
        .os_type = std::string(kOsType),
        .os_version = "",
        .platform_arch = machine_architecture(),
        .device_id = std::move(device_id),
        .data_dir = shown(config.data_dir),
        .uptime_seconds = static_cast<std::uint64_t>(
            std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(elapsed).count())),
    };

    auto activities = SyncActivityRepository::list_recent(connection, kBundleActivityLimit);
    if (!activities) return fail(std::move(activities.error()));
    bundle.recent_activities = std::move(*activities);
    bundle.sanitized_logs = snapshot_log_buffer(kBundleLogLines);
    // Read again at the end, so it can be slightly later than the time used to judge the pauses.
    bundle.generated_at = clock.now();
    return bundle;
}

// Places the copy beside the database, with the last extension replaced: app.db at
// 2024-03-09T14:05:07 becomes app.bak.20240309_140507 in the same folder.
std::filesystem::path default_backup_path(const std::filesystem::path& db_path, Timestamp now) {
    std::filesystem::path name = db_path.stem();
    name += ".bak." + backup_time_text(now);
    return db_path.parent_path() / name;
}

// Writes the copy under a temporary name and renames it when complete, so the destination holds
// either its earlier content or a full backup. The lock is held throughout. On success the
// destination comes back as it was passed in.
Result<std::filesystem::path> create_database_backup(DatabaseHandle& db, const std::filesystem::path& destination) {
    auto lock = db.lock();
    // Has to come before any writing: the final rename replaces its target, which here would be
    // the database in use.
    if (lock.database().is_live_file(destination)) {
        return fail(AppError::validation("Backup destination cannot be the live database or its companion files"));
    }
    std::filesystem::path folder = destination.parent_path();
    // A bare file name such as "copy.db" has an empty parent path, which means the current
    // directory.
    if (folder.empty()) folder = ".";
    std::error_code error;
    // A path that is not a directory and one that cannot be examined are both reported as missing.
    if (!std::filesystem::is_directory(folder, error)) {
        return fail(backup_error(std::make_error_code(std::errc::no_such_file_or_directory).message()));
    }
    // VACUUM INTO writes only a new file; the rename then replaces an older one whole.
    std::filesystem::path partial = folder / ("." + destination.filename().string() + "." + uuid::new_v4() + ".partial");
    // The partial file sits in the destination's own folder, because a rename cannot cross file
    // systems. The random part of its name keeps it clear of files already there. If the vacuum
    // fails, whatever it wrote is removed.
    if (auto vacuumed = lock.connection().execute("VACUUM INTO ?1", partial.string()); !vacuumed) {
        std::filesystem::remove(partial, error);
        return fail(backup_error(vacuumed.error().details.value_or(vacuumed.error().message)));
    }
    std::filesystem::rename(partial, destination, error);
    if (error) {
        // A separate code for the cleanup: reusing error would overwrite the rename's cause before
        // it is put into the message.
        std::error_code ignored;
        std::filesystem::remove(partial, ignored);
        return fail(backup_error(error.message()));
    }
    return destination;
}

// ---- the tray

const json::EnumTexts<TraySyncState>& json_enum_texts(json::EnumTag<TraySyncState>) {
    using enum TraySyncState;
    // These texts are the values that appear in the JSON, so changing one changes what its readers
    // receive.
    static const json::EnumTexts<TraySyncState> texts({{Synced, "synced"},
                                                      {Syncing, "syncing"},
                                                      {Pending, "pending"},
                                                      {Conflict, "conflict"},
                                                      {Offline, "offline"},
                                                      {Paused, "paused"},
                                                      {Error, "error"}});
    return texts;
}

const json::Record<TrayProjectEntry>& TrayProjectEntry::json_record() {
    using T = TrayProjectEntry;
    static const auto record = json::Record<T>("TrayProjectEntry")
                                   .required("projectId", &T::project_id)
                                   .required("projectName", &T::project_name)
                                   .required("canonicalIdentity", &T::canonical_identity)
                                   .required("state", &T::state)
                                   .required("pendingChangesCount", &T::pending_changes_count)
                                   .required("isPaused", &T::is_paused)
                                   .required("lastSyncAt", &T::last_sync_at)
                                   .required("awaitingReview", &T::awaiting_review);
    return record;
}

const json::Record<TrayMenuState>& TrayMenuState::json_record() {
    using T = TrayMenuState;
    static const auto record = json::Record<T>("TrayMenuState")
                                   .required("aggregateState", &T::aggregate_state)
                                   .required("statusLabel", &T::status_label)
                                   .required("totalPendingChanges", &T::total_pending_changes)
                                   .required("totalConflicts", &T::total_conflicts)
                                   .required("projects", &T::projects)
                                   .required("isPaused", &T::is_paused)
                                   .required("isOffline", &T::is_offline)
                                   .required("projectCount", &T::project_count);
    return record;
}

const json::Record<TrayActionResult>& TrayActionResult::json_record() {
    using T = TrayActionResult;
    static const auto record = json::Record<T>("TrayActionResult")
                                   .required("action", &T::action)
                                   .required("success", &T::success)
                                   .required("message", &T::message)
                                   .required("data", &T::data);
    return record;
}

// Picks one state and label for all entries, in the order conflict, pending, paused, synced. With
// one project in conflict and another with 3 pending changes the label is "! 1 conflict detected",
// and the 3 are not mentioned.
std::pair<TraySyncState, std::string> summarize_tray_status(std::span<const TrayProjectEntry> entries) {
    // Must come first: with no entries all_paused would stay true and the label would say that
    // sync is paused.
    if (entries.empty()) return {TraySyncState::Synced, "No projects tracked"};
    std::uint64_t conflicts = 0;
    std::uint64_t pending = 0;
    bool all_paused = true;
    for (const TrayProjectEntry& entry : entries) {
        if (entry.state == TraySyncState::Conflict) ++conflicts;
        // Adds up changes, not projects: two pending entries with 2 and 3 changes give 5. Changes
        // of projects in another state are not part of the label.
        if (entry.state == TraySyncState::Pending) pending += entry.pending_changes_count;
        // Stays true only if every entry is paused, so one synced project among paused ones leads
        // to "All Synced".
        all_paused = all_paused && entry.state == TraySyncState::Paused;
    }
    if (conflicts == 1) return {TraySyncState::Conflict, "! 1 conflict detected"};
    if (conflicts > 1) return {TraySyncState::Conflict, fmt::format("! {} conflicts detected", conflicts)};
    if (pending == 1) return {TraySyncState::Pending, "\u2191 1 pending change"};
    if (pending > 1) return {TraySyncState::Pending, fmt::format("\u2191 {} pending changes", pending)};
    if (all_paused) return {TraySyncState::Paused, "\u23F8 Sync Paused"};
    return {TraySyncState::Synced, "\u25CF All Synced"};
}

// Builds one entry per project under a single lock, then the summary. The caller works out
// all_paused, and the same answer goes into every entry. Any query that fails ends the build, so a
// menu with some projects missing is not returned.
Result<TrayMenuState> build_tray_menu_state(DatabaseHandle& db, bool all_paused) {
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    auto projects = ProjectRepository::list(connection);
    if (!projects) return fail(std::move(projects.error()));

    TrayMenuState state;
    for (const Project& project : *projects) {
        auto pending = PendingQueueRepository::count_pending(connection, project.id);
        if (!pending) return fail(std::move(pending.error()));
        // A local edit alone is a pending change: only a halt knows the cloud side moved as well.
        auto standing = halted_conflicts::standing(connection, project.id);
        if (!standing) return fail(std::move(standing.error()));
        bool in_conflict = false;
        if (!standing->empty()) {
            // Read only against a standing conflict: the tray and the screens poll this.
            auto file_states = FileStateRepository::list_for_project(connection, project.id);
            if (!file_states) return fail(std::move(file_states.error()));
            // A recorded conflict counts only while it is unresolved against the current file
            // states. One unresolved conflict is enough to mark the project.
            in_conflict = std::ranges::any_of(*standing, [&](const auto& standing_conflict) {
                return halted_conflicts::unresolved(standing_conflict.second, *file_states);
            });
        }
        auto reviews = StandingReviewRepository::list_for_project(connection, project.id);
        if (!reviews) return fail(std::move(reviews.error()));
        std::vector<std::string> awaiting_review;
        for (StandingReview& review : *reviews) awaiting_review.push_back(std::move(review.relative_path));
        // Negative counts become 0 before the conversion to unsigned, where they would turn into
        // huge numbers.
        const auto count = static_cast<std::uint64_t>(std::max<std::int64_t>(0, *pending));
        // A conflict outranks a pause, and a pause outranks pending changes. With everything
        // paused and 3 changes waiting, the line says paused but still carries the count of 3.
        TraySyncState line = in_conflict  ? TraySyncState::Conflict
                             : all_paused ? TraySyncState::Paused
                             : count > 0  ? TraySyncState::Pending
                                          : TraySyncState::Synced;
        // Includes every project whatever its state, so this total can exceed the number in the
        // label. A conflicted project with 2 changes and a pending one with 3 make 5 here, while
        // the label speaks of the conflict.
        state.total_pending_changes += count;
        if (line == TraySyncState::Conflict) ++state.total_conflicts;
        state.projects.push_back(TrayProjectEntry{
            .project_id = project.id,
            .project_name = project.display_name(),
            .canonical_identity = project.canonical_identity,
            .state = line,
            .pending_changes_count = count,
            .is_paused = all_paused,
            .last_sync_at = std::nullopt,
            .awaiting_review = std::move(awaiting_review),
        });
    }
    // Runs after the loop because the summary needs the finished entries.
    std::tie(state.aggregate_state, state.status_label) = summarize_tray_status(state.projects);
    state.is_paused = all_paused;
    state.project_count = state.projects.size();
    return state;
}

// ---- the container's operations

Result<UserSettings> CoreServiceContainer::update_user_settings(UserSettings settings) const {
    auto lock = db_->lock();
    // The settings are handed back only once they are saved; otherwise the caller gets the error.
    if (auto saved = AppMetadataRepository::save_user_settings(lock.connection(), settings); !saved) {
        return fail(std::move(saved.error()));
    }
    return settings;
}

Result<std::uint32_t> CoreServiceContainer::get_onboarding_version() const {
    auto lock = db_->lock();
    return AppMetadataRepository::get_onboarding_version(lock.connection());
}

Result<void> CoreServiceContainer::set_onboarding_version(std::uint32_t version) const {
    auto lock = db_->lock();
    return AppMetadataRepository::set_onboarding_version(lock.connection(), version);
}

// Reads just the schema version under the lock, without the cost of a full bundle. A version that
// cannot be read is shown as 0.
Result<DatabaseStatus> CoreServiceContainer::get_database_status() const {
    auto lock = db_->lock();
    return DatabaseStatus{
        .is_connected = true,
        .schema_version = lock.database().schema_version().value_or(0),
        .db_path = shown(config_.db_path),
    };
}

Result<DiagnosticsBundle> CoreServiceContainer::get_diagnostics_bundle() const {
    // Read before the bundle takes the database lock; a watcher that cannot be read shows the fallback.
    auto health = watcher_health(*db_, *watcher_);
    return collect_diagnostics_bundle(*db_, config_, health ? std::move(*health) : fallback_watcher_health(),
                                      started_at_);
}

// Builds the whole bundle and keeps one part, as the next two methods do. A failure in an
// unrelated part, such as listing projects, therefore fails these calls as well.
Result<SystemDiagnostics> CoreServiceContainer::get_system_diagnostics() const {
    auto bundle = get_diagnostics_bundle();
    if (!bundle) return fail(std::move(bundle.error()));
    return std::move(bundle->system);
}

// A database that fails its check is still a successful call. Callers have to look at integrity_ok
// and integrity_message for the outcome.
Result<DatabaseDiagnostics> CoreServiceContainer::check_database_integrity() const {
    auto bundle = get_diagnostics_bundle();
    if (!bundle) return fail(std::move(bundle.error()));
    return std::move(bundle->database);
}

Result<ProviderDiagnostics> CoreServiceContainer::get_provider_diagnostics() const {
    auto bundle = get_diagnostics_bundle();
    if (!bundle) return fail(std::move(bundle.error()));
    return std::move(bundle->provider);
}

Result<std::string> CoreServiceContainer::export_diagnostics_json() const {
    auto bundle = get_diagnostics_bundle();
    if (!bundle) return fail(std::move(bundle.error()));
    auto text = json::write_pretty(*bundle);
    if (!text) {
        // The serializer's error is wrapped as an internal one, since the data came from the app
        // and not from the caller.
        return fail(ErrorCode::InternalError, fmt::format("Failed to serialize diagnostics: {}", text.error().message));
    }
    return std::move(*text);
}

Result<std::string> CoreServiceContainer::create_database_backup(std::optional<std::string> destination) const {
    const std::filesystem::path target = destination
                                             ? std::filesystem::path(*destination)
                                             : default_backup_path(config_.db_path, SystemClock::instance().now());
    // The qualification is needed: inside the class the plain name finds this method, which hides
    // the free function.
    auto written = quillset::create_database_backup(*db_, target);
    if (!written) return fail(std::move(written.error()));
    return shown(*written);
}

// Reads the projects here only to work out the pause flag. The builder lists them again under its
// own lock.
Result<TrayMenuState> CoreServiceContainer::get_tray_menu_state() const {
    auto projects = list_projects();
    if (!projects) return fail(std::move(projects.error()));
    const Timestamp now = SystemClock::instance().now();
    // Starts as false without projects, so an empty list is not called paused. With three projects
    // of which two are paused, the loop ends at false.
    bool all_paused = !projects->empty();
    for (const Project& project : *projects) all_paused = all_paused && is_paused(project, now);
    return build_tray_menu_state(*db_, all_paused);
}

// Two kinds of failure come back differently. An unknown action is a normal result with success
// set to false, while a failed lookup, pause or resume is returned as an error. The duration
// matters only for pausing.
Result<TrayActionResult> CoreServiceContainer::execute_tray_action(std::string_view action,
                                                                   std::optional<std::string_view> project_id,
                                                                   std::optional<std::uint64_t> duration_seconds) const {
    TrayActionResult result;
    result.action = std::string(action);
    result.success = true;
    if (action == "sync_now" || action == "sync_to_remote" || action == "sync_from_remote") {
        std::vector<std::string> ids;
        if (project_id) {
            // Looks the project up first, so an unknown id is returned as an error before any sync
            // starts.
            auto project = get_project(*project_id);
            if (!project) return fail(std::move(project.error()));
            ids.push_back(std::move(project->id));
        } else {
            auto projects = list_projects();
            if (!projects) return fail(std::move(projects.error()));
            for (Project& project : *projects) ids.push_back(std::move(project.id));
        }
        // One after another; each run's own outcome is not the action's.
        for (const std::string& id : ids) (void)sync_project(*this, id);
        result.message = "Sync triggered";
    } else if (action == "pause_sync") {
        if (project_id) {
            if (auto paused = pause_project_sync(*project_id, duration_seconds); !paused) {
                return fail(std::move(paused.error()));
            }
        } else if (auto paused = pause_all_projects(duration_seconds); !paused) {
            return fail(std::move(paused.error()));
        }
        result.message = "Sync paused";
    } else if (action == "resume_sync") {
        if (project_id) {
            if (auto resumed = resume_project_sync(*project_id); !resumed) return fail(std::move(resumed.error()));
        } else if (auto resumed = resume_all_projects(); !resumed) {
            return fail(std::move(resumed.error()));
        }
        result.message = "Sync resumed";
    } else {
        result.success = false;
        result.message = fmt::format("Unknown tray action '{}'", action);
    }
    return result;
}

}  // namespace quillset
