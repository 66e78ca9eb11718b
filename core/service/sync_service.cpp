#include "core/service/sync_service.hpp"

#include "core/service/sync_run.hpp"

namespace quillset {

namespace {

// The provider type of the project's own connection; "cloud" when it names none or it cannot be read.
std::string provider_type_text(const CoreServiceContainer& container, const Project& project) {
    if (!project.storage_connection_id) return "cloud";
    auto connection = container.get_storage_connection(*project.storage_connection_id);
    return connection ? std::string(to_text(connection->provider_type)) : "cloud";
}

}  // namespace

Result<SyncResult> sync_project(const CoreServiceContainer& container, std::string_view project_id) {
    auto guard = container.try_begin_sync(project_id);
    if (!guard) return SyncResult::already_syncing(project_id);
    SyncEventSink& sink = container.event_sink();

    auto resolved = container.resolve_project_provider(project_id);
    if (!resolved) {
        sink.emit({SyncErrorPayload::of(std::string(project_id), resolved.error())});
        return fail(std::move(resolved.error()));
    }
    const Project& project = resolved->project;
    sink.emit({SyncStartedPayload{project.id, provider_type_text(container, project)}});
    // A pause the store asked for shows as waiting, not as a sync that hangs.
    resolved->provider->report_waits_to([&sink, project_id = project.id](std::chrono::seconds wait) {
        sink.emit({SyncProgressPayload::waiting(project_id, wait)});
    });

    auto result = run_project_sync(container, project, *resolved->provider);
    if (!result) {
        sink.emit({SyncErrorPayload::of(project.id, result.error())});
    } else if (result->status == SyncActivityStatus::Conflict) {
        sink.emit({SyncConflictsPayload{project.id, result->conflicts}});
    } else {
        sink.emit({SyncCompletedPayload::of(*result)});
    }
    return result;
}

}  // namespace quillset
