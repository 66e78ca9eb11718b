#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/guarded.hpp"
#include "core/platform/app_config.hpp"
#include "core/domain/canonical_sync.hpp"
#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/domain/scheduler.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/sync_events.hpp"
#include "core/storage/db.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// Stands where the file watcher goes until it exists; the watcher slot stays empty.
struct FileWatcherPlaceholder {};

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

    // Over an open, migrated database. The factory defaults to `create_provider`.
    CoreServiceContainer(AppConfig config, std::shared_ptr<DatabaseHandle> db, ProviderFactory provider_factory = {});

    // Replaces the event sink (the shell installs its own before making copies).
    CoreServiceContainer with_event_sink(std::shared_ptr<SyncEventSink> sink) &&;

    const AppConfig& config() const { return config_; }
    DatabaseHandle& db() const { return *db_; }
    Guarded<std::optional<FileWatcherPlaceholder>>& watcher() const { return *watcher_; }
    Guarded<SchedulerState>& scheduler() const { return *scheduler_; }
    InMemoryNotifier& notifier() const { return *notifier_; }
    SyncEventSink& event_sink() const { return *event_sink_; }

    // "Project not found with ID '<id>'" when there is none.
    Result<Project> get_project(std::string_view project_id) const;
    // Oldest first.
    Result<std::vector<Project>> list_projects() const;
    // "Storage connection '<id>' not found" when there is none.
    Result<StorageConnection> get_storage_connection(std::string_view connection_id) const;
    // The most recently updated active connection, if any.
    Result<std::optional<StorageConnection>> get_active_storage_connection() const;

    // A fresh provider for a stored connection, active or not.
    Result<std::unique_ptr<StorageProvider>> create_provider(std::string_view connection_id) const;
    // The project and a provider for its own connection, or for the active one
    // when its own is missing, unreadable or inactive; a project that changes
    // connection this way is stored pointing at the new one.
    Result<ProjectProvider> resolve_project_provider(std::string_view project_id) const;

    // A guard for the project, or none while another operation holds one.
    std::optional<SyncInProgressGuard> try_begin_sync(std::string_view project_id) const;
    bool is_sync_in_progress(std::string_view project_id) const;

    // Adds one line of sync history; takes the database lock itself, so the caller must not hold it.
    Result<SyncActivity> record_sync_activity(std::optional<std::string_view> project_id, SyncActivityStatus status,
                                              std::string_view summary,
                                              std::optional<std::string> details_json = std::nullopt) const;

private:
    AppConfig config_;
    std::shared_ptr<DatabaseHandle> db_;
    std::shared_ptr<Guarded<std::optional<FileWatcherPlaceholder>>> watcher_;
    std::shared_ptr<Guarded<SchedulerState>> scheduler_;
    std::shared_ptr<InMemoryNotifier> notifier_;
    std::shared_ptr<ActiveSyncs> active_syncs_;
    std::shared_ptr<SyncEventSink> event_sink_;
    ProviderFactory provider_factory_;
};

// "No storage provider configured for this project. Please configure a storage provider first."
AppError no_storage_provider_error();

}  // namespace quillset
