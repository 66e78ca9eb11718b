#include "core/service/core_service_container.hpp"

#include <fmt/format.h>

#include "core/common/time.hpp"
#include "core/provider/github/rate_limit_waits.hpp"
#include "core/service/project_service.hpp"
#include "core/service/provider_factory.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"

namespace quillset {

AppError connection_not_found(std::string_view connection_id) {
    return {ErrorCode::NotFound, fmt::format("Storage connection '{}' not found", connection_id)};
}

AppError no_storage_provider_error() {
    return AppError::validation(
        "No storage provider configured for this project. Please configure a storage provider first.");
}

SyncInProgressGuard::~SyncInProgressGuard() {
    if (!active_syncs_) return;
    std::lock_guard lock(active_syncs_->mutex);
    active_syncs_->value.erase(project_id_);
}

CoreServiceContainer::CoreServiceContainer(AppConfig config, std::shared_ptr<DatabaseHandle> db,
                                           ProviderFactory provider_factory, const Clock* clock)
    : config_(std::move(config)),
      db_(std::move(db)),
      watcher_(std::make_shared<WatcherSlot>()),
      scheduler_(std::make_shared<Guarded<SchedulerState>>()),
      notifier_(std::make_shared<InMemoryNotifier>()),
      active_syncs_(std::make_shared<ActiveSyncs>()),
      event_sink_(std::make_shared<NoopSyncEventSink>()),
      provider_factory_(std::move(provider_factory)),
      provider_services_(ProviderServices::system()),
      scheduler_tx_(std::make_shared<Guarded<std::optional<SchedulerSender>>>()),
      started_at_(std::chrono::steady_clock::now()),
      clock_(clock != nullptr ? clock : &SystemClock::instance()) {}

CoreServiceContainer CoreServiceContainer::with_event_sink(std::shared_ptr<SyncEventSink> sink) && {
    event_sink_ = std::move(sink);
    return std::move(*this);
}

CoreServiceContainer CoreServiceContainer::with_provider_services(ProviderServices services) && {
    provider_services_ = std::move(services);
    return std::move(*this);
}

CoreServiceContainer CoreServiceContainer::with_browser_sign_in(BrowserSignInSettings settings) && {
    browser_sign_in_ = std::move(settings);
    return std::move(*this);
}

CoreServiceContainer CoreServiceContainer::for_command() const {
    CoreServiceContainer copy = *this;
    copy.provider_services_.github_client.share_rate_limit_waits(std::make_shared<RateLimitWaits>());
    return copy;
}

Result<Project> CoreServiceContainer::get_project(std::string_view project_id) const {
    return ProjectService().get_project(*db_, project_id);
}

Result<std::vector<Project>> CoreServiceContainer::list_projects() const {
    return ProjectService().list_projects(*db_);
}

Result<StorageConnection> CoreServiceContainer::get_storage_connection(std::string_view connection_id) const {
    auto lock = db_->lock();
    auto connection = StorageConnectionRepository::find_by_id(lock.connection(), connection_id);
    if (!connection) return fail(std::move(connection.error()));
    if (!*connection) return fail(connection_not_found(connection_id));
    return std::move(**connection);
}

Result<std::optional<StorageConnection>> CoreServiceContainer::get_active_storage_connection() const {
    auto lock = db_->lock();
    return StorageConnectionRepository::find_active(lock.connection());
}

Result<std::unique_ptr<StorageProvider>> CoreServiceContainer::create_provider(std::string_view connection_id) const {
    // Held until the provider exists: building one may look at the disk, never at the network.
    auto lock = db_->lock();
    auto connection = StorageConnectionRepository::find_by_id(lock.connection(), connection_id);
    if (!connection) return fail(std::move(connection.error()));
    if (!*connection) return fail(connection_not_found(connection_id));
    auto provider = provider_factory_ ? provider_factory_(**connection)
                                      : create_provider_with(**connection, provider_services_);
    if (provider) {
        (*provider)->keep_store_looks_in(std::make_shared<KeptStoreLooks>(db_, store_looks_, (*connection)->id));
    }
    return provider;
}

Result<ProjectProvider> CoreServiceContainer::resolve_project_provider(std::string_view project_id) const {
    auto project = get_project(project_id);
    if (!project) return fail(std::move(project.error()));

    // The project's own connection while it is active; otherwise the active
    // one, or the project's own when there is no active one.
    std::optional<std::string> chosen;
    if (project->storage_connection_id) {
        auto own = get_storage_connection(*project->storage_connection_id);
        if (own && own->is_active) chosen = own->id;
    }
    if (!chosen) {
        auto active = get_active_storage_connection();
        if (!active) return fail(std::move(active.error()));
        if (*active) {
            chosen = (*active)->id;
        } else if (project->storage_connection_id) {
            chosen = project->storage_connection_id;
        } else {
            return fail(no_storage_provider_error());
        }
    }

    if (chosen != project->storage_connection_id) {
        project->storage_connection_id = chosen;
        project->updated_at = clock_->now();
        auto lock = db_->lock();
        (void)ProjectRepository::update(lock.connection(), *project);  // the caller gets the re-pointed project anyway
    }
    auto provider = create_provider(*chosen);
    if (!provider) return fail(std::move(provider.error()));
    return ProjectProvider{std::move(*project), std::move(*provider)};
}

std::optional<SyncInProgressGuard> CoreServiceContainer::try_begin_sync(std::string_view project_id) const {
    std::lock_guard lock(active_syncs_->mutex);
    if (!active_syncs_->value.emplace(project_id).second) return std::nullopt;
    return std::optional<SyncInProgressGuard>(std::in_place, std::string(project_id), active_syncs_);
}

bool CoreServiceContainer::is_sync_in_progress(std::string_view project_id) const {
    std::lock_guard lock(active_syncs_->mutex);
    return active_syncs_->value.contains(std::string(project_id));
}

Result<SyncActivity> CoreServiceContainer::record_sync_activity(std::optional<std::string_view> project_id,
                                                                SyncActivityStatus status, std::string_view summary,
                                                                std::optional<std::string> details_json) const {
    auto activity = SyncActivity::create(project_id, status, summary, std::move(details_json), *clock_);
    if (!activity) return fail(std::move(activity.error()));
    auto lock = db_->lock();
    if (auto inserted = SyncActivityRepository::insert(lock.connection(), *activity); !inserted) {
        return fail(std::move(inserted.error()));
    }
    return std::move(*activity);
}

}  // namespace quillset
