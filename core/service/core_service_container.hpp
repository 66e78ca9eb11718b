#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/guarded.hpp"
#include "core/common/time.hpp"
#include "core/platform/app_config.hpp"
#include "core/domain/canonical_sync.hpp"
#include "core/domain/context_file.hpp"
#include "core/domain/cross_context.hpp"
#include "core/domain/diagnostics.hpp"
#include "core/domain/insight.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/presets.hpp"
#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"
#include "core/domain/settings.hpp"
#include "core/domain/shortcut.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/app_info.hpp"
#include "core/service/cloud_signin_settings.hpp"
#include "core/service/file_watcher.hpp"
#include "core/service/provider_factory.hpp"
#include "core/service/scheduler/scheduler_command.hpp"
#include "core/service/sync/kept_store_looks.hpp"
#include "core/service/sync_events.hpp"
#include "core/platform/folder_walk.hpp"
#include "core/storage/db.hpp"
#include "core/provider/oauth/authorization_start.hpp"
#include "core/provider/oauth/oauth_settings.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/sync/scan_records.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset {

class SchedulerLoop;
struct SchedulerStart;
struct ProjectSyncStatus;
struct DatabaseStatus;
struct TrayMenuState;
struct TrayActionResult;

// The ids of the projects being synchronized right now.
using ActiveSyncs = Guarded<std::set<std::string>>;

// Proof that a project is being synchronized: its id stays in the container's
// set of running syncs until the guard is dropped. Move-only.
class SyncInProgressGuard {
public:
    SyncInProgressGuard(std::string project_id, std::shared_ptr<ActiveSyncs> active_syncs)
        : project_id_(std::move(project_id)), active_syncs_(std::move(active_syncs)) {}
    SyncInProgressGuard(SyncInProgressGuard&& other) noexcept = default;
    SyncInProgressGuard& operator=(SyncInProgressGuard&&) = delete;
    SyncInProgressGuard(const SyncInProgressGuard&) = delete;
    SyncInProgressGuard& operator=(const SyncInProgressGuard&) = delete;
    ~SyncInProgressGuard();

    const std::string& project_id() const { return project_id_; }

private:
    std::string project_id_;
    std::shared_ptr<ActiveSyncs> active_syncs_;  // empty once moved from
};

// A project and the provider of the connection it syncs through.
struct ProjectProvider {
    Project project;
    std::unique_ptr<StorageProvider> provider;
};

// The back end's one service object. Copies share the database, the watcher
// slot, the scheduler state, the notifier, the event sink and the set of
// running syncs; the configuration and the provider factory are copied.
class CoreServiceContainer {
public:
    // Turns a stored connection into a fresh, not connected provider. Tests
    // hand in their own to reach in-memory or fake stores.
    using ProviderFactory = std::function<Result<std::unique_ptr<StorageProvider>>(const StorageConnection&)>;

    // Over an open, migrated database. The factory defaults to `create_provider`,
    // the clock to the system clock; a given clock must outlive every copy.
    CoreServiceContainer(AppConfig config, std::shared_ptr<DatabaseHandle> db, ProviderFactory provider_factory = {},
                         const Clock* clock = nullptr);

    // The application's container over its data directory: opens and migrates
    // the database, makes sure this device's record exists and leaves exactly
    // one storage connection active, with every project pointing at a live one.
    // Its providers reach the real hosts and the desktop's keyring.
    static Result<CoreServiceContainer> create(AppConfig config);

    // Replaces the event sink (the shell installs its own before making copies).
    CoreServiceContainer with_event_sink(std::shared_ptr<SyncEventSink> sink) &&;
    // Replaces the clients, credential store and clock the providers are built with.
    CoreServiceContainer with_provider_services(ProviderServices services) &&;
    // Replaces the browser, the redirect wait and the Dropbox ports of the sign-ins that run the browser.
    CoreServiceContainer with_browser_sign_in(BrowserSignInSettings settings) &&;
    // A copy for one command: its GitHub calls, those of the providers it
    // makes included, share one allowance of waiting for the rate limit.
    CoreServiceContainer for_command() const;

    const AppConfig& config() const { return config_; }
    DatabaseHandle& db() const { return *db_; }
    WatcherSlot& watcher() const { return *watcher_; }
    Guarded<SchedulerState>& scheduler() const { return *scheduler_; }
    InMemoryNotifier& notifier() const { return *notifier_; }
    SyncEventSink& event_sink() const { return *event_sink_; }
    const CredentialStore& credential_store() const { return *provider_services_.credential_store; }
    const GitHubClient& github_client() const { return provider_services_.github_client; }
    const GoogleDriveClient& google_drive_client() const { return provider_services_.google_drive_client; }
    const DropboxClient& dropbox_client() const { return provider_services_.dropbox_client; }
    // When this container (or the one it was copied from) was built.
    std::chrono::steady_clock::time_point started_at() const { return started_at_; }

    // The scheduler's channel: the caller keeps the sender while the shell
    // runs; a second one goes into the sender slot for wake-ups. The loop is
    // not started.
    SchedulerStart start_scheduler() const;
    // A copy of the installed sender, if any.
    std::optional<SchedulerSender> scheduler_sender() const;
    // Installs the sender, releasing the one installed before.
    void set_scheduler_sender(SchedulerSender sender) const;

    // Name, version, this device's id (the most recently active device
    // record, "unknown" without one) and the data directory.
    AppInfo get_app_info() const;
    // The stored settings, or the defaults when none are stored or readable.
    Result<UserSettings> get_user_settings() const;

    // Stores the settings as given and answers them unchanged.
    Result<UserSettings> update_user_settings(UserSettings settings) const;
    Result<std::uint32_t> get_onboarding_version() const;
    Result<void> set_onboarding_version(std::uint32_t version) const;
    // The migration level (0 when unreadable) and the database path.
    Result<DatabaseStatus> get_database_status() const;
    // The whole bundle is collected for each of these, under one database lock.
    Result<DiagnosticsBundle> get_diagnostics_bundle() const;
    Result<SystemDiagnostics> get_system_diagnostics() const;
    Result<DatabaseDiagnostics> check_database_integrity() const;
    Result<ProviderDiagnostics> get_provider_diagnostics() const;
    // The bundle as JSON indented by two spaces.
    Result<std::string> export_diagnostics_json() const;
    // A complete copy of the database at the destination, or beside the
    // database as "<stem>.bak.<YYYYmmdd_HHMMSS>"; answers the path written.
    Result<std::string> create_database_backup(std::optional<std::string> destination) const;

    // Every project's sync state for the tray, with one aggregate line.
    Result<TrayMenuState> get_tray_menu_state() const;
    // "sync_now", "sync_to_remote", "sync_from_remote" (each a full sync, one
    // project or all in creation order, outcomes not reported), "pause_sync",
    // "resume_sync"; any other action answers success false.
    Result<TrayActionResult> execute_tray_action(std::string_view action, std::optional<std::string_view> project_id,
                                                 std::optional<std::uint64_t> duration_seconds) const;

    // Pause, resume and policy changes wake the scheduler after their write,
    // so it recomputes its sleep; a missing sender or closed channel is no error.
    Result<Project> pause_project_sync(std::string_view project_id,
                                       std::optional<std::uint64_t> duration_seconds = std::nullopt) const;
    Result<Project> resume_project_sync(std::string_view project_id) const;
    Result<Project> set_project_sync_policy(std::string_view project_id, SyncPolicy policy) const;
    // Resumes, or pauses until resumed; the stored enabled flag is not written.
    Result<Project> set_project_sync_enabled(std::string_view project_id, bool enabled) const;
    // Every project, in creation order; stops at the first failed write. The
    // scheduler is woken after the walk, also when it stopped part-way.
    Result<void> pause_all_projects(std::optional<std::uint64_t> duration_seconds = std::nullopt) const;
    Result<void> resume_all_projects() const;
    // Stored in the scheduler state only; the loop is told under the state's lock.
    Result<void> set_network_state(NetworkState state) const;
    NetworkState get_network_state() const;
    // The pause, policy and network state with the scheduler's retry memory.
    Result<ProjectSyncStatus> get_project_sync_status(std::string_view project_id) const;
    // The one clock every service of the container reads.
    const Clock& clock() const { return *clock_; }

    // "Project not found with ID '<id>'" when there is none.
    Result<Project> get_project(std::string_view project_id) const;
    // Oldest first.
    Result<std::vector<Project>> list_projects() const;
    // "Storage connection '<id>' not found" when there is none.
    Result<StorageConnection> get_storage_connection(std::string_view connection_id) const;
    // The most recently updated active connection, if any.
    Result<std::optional<StorageConnection>> get_active_storage_connection() const;

    // Every connection, oldest first.
    Result<std::vector<StorageConnection>> list_storage_connections() const;
    // Stores the repository's full name as the connection's destination, as given.
    Result<StorageConnection> select_github_repository(std::string_view connection_id,
                                                       std::string_view repository_full_name) const;
    // Deletes the connection's secret, then its row; "Storage connection '<id>'
    // not found" when there is no such connection. Projects keep the id and
    // fall back to the active connection.
    Result<void> disconnect_storage_connection(std::string_view connection_id) const;
    // The same for a known provider type; an id without a row succeeds.
    Result<void> disconnect_github(std::string_view connection_id) const;
    Result<void> disconnect_google_drive(std::string_view connection_id) const;
    Result<void> disconnect_dropbox(std::string_view connection_id) const;
    Result<void> disconnect_icloud_drive(std::string_view connection_id) const;
    // After a sign-in saved `keep_id`: removes every other connection of the
    // type with its secret, and for GitHub the legacy shared secret. Only a
    // poisoned lock could fail it; every removal is best effort.
    Result<void> remove_superseded_connections(ProviderType provider_type, std::string_view keep_id) const;
    // Held by every sign-in from before it records its connection until the
    // connections it superseded are gone, so that two sign-ins cannot remove
    // each other's. Taken before the database lock; never across a request.
    std::mutex& connect_lock() const { return *connect_lock_; }
    // A connection was made, re-pointed, switched or removed: every retry wait
    // earned against the old store ends and the scheduler recomputes its sleep.
    void storage_changed() const;
    // Which providers this build and its settings can sign in to.
    std::vector<ProviderConfigStatus> get_provider_config_statuses() const;

    // ---- Google Drive and Dropbox sign-ins

    // The page of a browser sign-in the front end opens and completes itself,
    // with a fresh PKCE pair; nothing is kept or opened here.
    AuthorizationStart initiate_google_drive_oauth(std::string_view redirect_uri) const;
    AuthorizationStart initiate_dropbox_oauth(std::string_view redirect_uri) const;
    // The whole sign-in in one call: opens the browser, waits for its redirect
    // on a loopback listener, exchanges the code, checks the account and
    // records the new connection as the active one. Earlier connections stay,
    // inactive, with their secrets. Google's listener takes a port the system
    // chooses whatever `redirect_port` says; Dropbox's tries `redirect_port`,
    // then its registered ports.
    Result<StorageConnection> start_google_drive_oauth_flow(std::optional<std::uint16_t> redirect_port,
                                                            const std::optional<std::string>& destination_folder) const;
    Result<StorageConnection> start_dropbox_oauth_flow(std::optional<std::uint16_t> redirect_port,
                                                       const std::optional<std::string>& destination_folder) const;
    const BrowserSignInSettings& browser_sign_in() const { return browser_sign_in_; }

    // ---- the project registry, the watcher and the shortcut bindings

    // A project registered, bound or relinked starts over in the scheduler,
    // which is woken: an interval project is synced at once and its interval
    // counts from then. A removal wakes it too.
    Result<Project> register_project(std::string_view local_path, std::optional<std::string_view> storage_connection_id,
                                     std::optional<SyncPolicy> sync_policy) const;
    Result<Project> bind_local_folder(std::string_view project_id, std::string_view local_path) const;
    Result<Project> relink_project(std::string_view project_id, std::string_view new_local_path) const;
    Result<void> remove_project(std::string_view project_id) const;
    Result<std::vector<ProjectProbe>> scan_projects(std::string_view root_path,
                                                    std::optional<std::uint64_t> max_depth) const;
    Result<Project> set_project_ingest_policy(std::string_view project_id, RemoteIngestPolicy policy) const;
    // Answers the number of projects updated.
    Result<std::uint64_t> set_global_ingest_policy(RemoteIngestPolicy policy) const;

    Result<WatcherHealth> get_watcher_health() const;
    // The changes this flush queued. A change of an immediate project makes
    // the scheduler run a pass at once; any other waits for its project's turn.
    Result<std::vector<PendingChange>> flush_watcher_events() const;
    Result<std::optional<PendingChange>> evaluate_file_change(std::string_view project_id,
                                                              std::string_view relative_path) const;
    Result<CopyResourceResult> copy_context_resource(std::string_view project_id,
                                                     std::optional<std::string_view> source_relative_path,
                                                     std::string_view destination_relative_path,
                                                     std::optional<std::string_view> content, CopyMode mode) const;
    // Into the target path, else the target project's folder, else the source's
    // own folder; under the database lock for the whole copy. A source without
    // a local folder is refused.
    Result<CopyFolderResult> copy_context_folder(std::string_view source_project_id,
                                                 std::string_view source_folder_relative_path,
                                                 std::optional<std::string_view> target_project_id,
                                                 std::optional<std::string_view> target_project_path,
                                                 std::optional<std::string_view> target_folder_relative_path,
                                                 bool overwrite) const;

    Result<std::vector<ShortcutSettingView>> list_shortcut_settings() const;
    // An absent key combination binds no keys.
    Result<ShortcutSettingView> update_shortcut_setting(std::string_view action_id,
                                                        std::optional<std::string_view> key_combination,
                                                        ShortcutScope scope, bool is_enabled) const;
    // No keys, app scope, disabled.
    Result<ShortcutSettingView> clear_shortcut_setting(std::string_view action_id) const;
    // The normalized key combination, checked against every stored enabled
    // binding of another action; stores nothing.
    Result<std::string> validate_shortcut_binding(std::string_view action_id, std::string_view key_combination,
                                                  ShortcutScope scope) const;
    Result<std::vector<ShortcutSettingView>> reset_shortcut_settings_to_defaults() const;

    // A fresh provider for a stored connection, active or not.
    Result<std::unique_ptr<StorageProvider>> create_provider(std::string_view connection_id) const;
    // The project and a provider for its own connection, or for the active one
    // when its own is missing, unreadable or inactive; a project that changes
    // connection this way is stored pointing at the new one.
    Result<ProjectProvider> resolve_project_provider(std::string_view project_id) const;

    // A guard for the project, or none while another operation holds one.
    std::optional<SyncInProgressGuard> try_begin_sync(std::string_view project_id) const;
    bool is_sync_in_progress(std::string_view project_id) const;

    // ---- projects, sync state, history and reconciliation decisions

    Result<RemoteIngestPolicy> get_project_ingest_policy(std::string_view project_id) const;
    // Syncing while a sync of the project runs, else offline while it is
    // paused; a failed pause lookup counts as not paused.
    Result<CanonicalSyncState> get_canonical_sync_state(std::string_view project_id) const;
    // Under the database lock for the whole computation, the local scan included.
    Result<CanonicalSyncState> canonical_sync_state_for(std::string_view project_id,
                                                        const CloudManifest* remote_manifest, bool is_syncing,
                                                        bool is_paused, std::optional<std::string> active_provider,
                                                        std::optional<std::string> error_message) const;
    // Newest first; 50 rows when no limit is given.
    Result<std::vector<SyncActivity>> list_sync_activities(std::optional<std::string_view> project_id,
                                                           std::optional<std::uint32_t> limit) const;
    // Every project's when none is named; answers the number deleted.
    Result<std::uint64_t> clear_sync_activities(std::optional<std::string_view> project_id) const;
    // Active and inactive, by path.
    Result<std::vector<ReconciliationDecision>> list_reconciliation_decisions(std::string_view project_id) const;
    Result<std::uint64_t> clear_reconciliation_decisions(std::string_view project_id) const;
    // Deletes the decision stored under the normalized path; false when there was none.
    Result<bool> revoke_reconciliation_decision(std::string_view project_id, std::string_view relative_path) const;

    // The plan of one project without running it, under the database lock for
    // the whole planning. No options: at most 5 deletions, no bulk deletions.
    Result<SyncPlan> generate_sync_plan_for_project(std::string_view project_id,
                                                    const std::optional<CloudManifest>& remote_manifest,
                                                    const std::optional<std::string>& current_remote_version,
                                                    const std::optional<SyncPlannerOptions>& options) const;
    Result<SyncPlan> preview_sync_plan(std::string_view project_id, const std::optional<CloudManifest>& remote_manifest,
                                       const std::optional<std::string>& current_remote_version) const;

    // ---- context files and pending changes (the context service does the work)

    Result<ContextFileContent> read_context_file(std::string_view project_path, std::string_view relative_path) const;
    Result<ContextScanResult> scan_path_context(std::string_view path,
                                                const std::optional<ContextSelection>& selection) const;
    Result<std::filesystem::path> validate_context_path(std::string_view project_path,
                                                        std::string_view relative_path) const;
    Result<std::vector<ContextPreset>> detect_context_presets(std::string_view project_path) const;
    Result<void> reveal_in_file_manager(std::string_view project_path,
                                        std::optional<std::string_view> relative_path) const;
    std::vector<AgentContextDestination> get_agent_context_destinations() const;
    // The file is found through the same checks as every other context path
    // before it is read; it must be UTF-8 text.
    Result<ContextInsight> get_context_insight(std::string_view project_path, std::string_view relative_path,
                                               const std::optional<std::vector<std::string>>& available_paths) const;
    Result<ContextScanResult> scan_project_context(std::string_view project_id,
                                                   const std::optional<ContextSelection>& selection) const;
    Result<void> untrack_context_path(std::string_view project_id, std::string_view relative_path) const;
    Result<void> write_project_context_file(std::string_view project_id, std::string_view relative_path,
                                            std::string_view content,
                                            const std::optional<std::string>& expected_hash = std::nullopt) const;
    Result<void> delete_project_context_file(std::string_view project_id, std::string_view relative_path) const;
    Result<ContextInsight> get_project_context_insight(std::string_view project_id,
                                                       std::string_view relative_path) const;
    // False when no row had the id.
    Result<bool> clear_pending_change(std::string_view pending_change_id) const;
    // A project's rows whole, oldest first; else the newest of every project,
    // 100 when no limit is given.
    Result<std::vector<PendingChange>> list_pending_changes(std::optional<std::string_view> project_id,
                                                            std::optional<std::uint32_t> limit) const;
    Result<std::vector<PendingChange>> list_all_pending_changes(std::optional<std::uint32_t> limit) const;

    // Adds one line of sync history; takes the database lock itself, so the caller must not hold it.
    Result<SyncActivity> record_sync_activity(std::optional<std::string_view> project_id, SyncActivityStatus status,
                                              std::string_view summary,
                                              std::optional<std::string> details_json = std::nullopt) const;

private:
    AppConfig config_;
    std::shared_ptr<DatabaseHandle> db_;
    std::shared_ptr<WatcherSlot> watcher_;
    std::shared_ptr<Guarded<SchedulerState>> scheduler_;
    std::shared_ptr<InMemoryNotifier> notifier_;
    std::shared_ptr<ActiveSyncs> active_syncs_;
    std::shared_ptr<SyncEventSink> event_sink_;
    ProviderFactory provider_factory_;
    ProviderServices provider_services_;
    BrowserSignInSettings browser_sign_in_;
    std::shared_ptr<Guarded<std::optional<SchedulerSender>>> scheduler_tx_;
    std::chrono::steady_clock::time_point started_at_;
    std::shared_ptr<std::mutex> connect_lock_ = std::make_shared<std::mutex>();
    // What the stores answered at the last looks of this program's providers.
    std::shared_ptr<StoreLookCache> store_looks_ = std::make_shared<StoreLookCache>();

    Result<void> disconnect(ProviderType provider_type, std::string_view connection_id) const;
    // Sends Reschedule through the installed sender, if any.
    void wake_scheduler() const;
    // Sends the command through the installed sender, if any; a closed channel is no error.
    void tell_scheduler(SchedulerCommand command) const;
    // The project counts as never synced by the scheduler, which is woken.
    void start_over_in_scheduler(std::string_view project_id) const;
    // A pass at once when one of the changes belongs to an immediate project.
    void take_up_queued_changes(std::span<const PendingChange> changes) const;
    const Clock* clock_;
};

// The scheduler loop of one container, not yet running: it owns a copy of the
// container and the channel's only receiver.
class SchedulerLoop {
public:
    SchedulerLoop(CoreServiceContainer container, SchedulerReceiver receiver)
        : container_(std::move(container)), receiver_(std::move(receiver)) {}
    // Runs on the calling thread until the channel closes or Stop or Shutdown arrives.
    void run() &&;

private:
    CoreServiceContainer container_;
    SchedulerReceiver receiver_;
};

struct SchedulerStart {
    SchedulerSender sender;
    SchedulerLoop loop;
};

// The name of a device record this installation creates for itself.
inline constexpr std::string_view kLocalDeviceName = "Local Device";

// "No storage provider configured for this project. Please configure a storage provider first."
AppError no_storage_provider_error();
// "Storage connection '<id>' not found"
AppError connection_not_found(std::string_view connection_id);

}  // namespace quillset
