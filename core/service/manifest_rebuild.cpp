#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/json/codec.hpp"
#include "core/platform/project_paths.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/diagnostics_service.hpp"
#include "core/service/restore/local_settlement.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// The project's own connection (used even when it no longer exists), else the
// active one, else the oldest.
Result<std::string> rebuild_connection_id(const CoreServiceContainer& container, const Project& project) {
    if (project.storage_connection_id) return *project.storage_connection_id;
    auto active = container.get_active_storage_connection();
    if (!active) return fail(std::move(active.error()));
    if (*active) return std::move((*active)->id);
    auto all = container.list_storage_connections();
    if (!all) return fail(std::move(all.error()));
    if (!all->empty()) return std::move(all->front().id);
    return fail(ErrorCode::ValidationError,
                fmt::format("Project '{}' has no configured storage connection", project.id));
}

Result<CloudManifest> read_cloud_manifest(const CoreServiceContainer& container, const Project& project) {
    auto connection_id = rebuild_connection_id(container, project);
    if (!connection_id) return fail(std::move(connection_id.error()));
    auto provider = container.create_provider(*connection_id);
    if (!provider) return fail(std::move(provider.error()));
    if (auto connected = (*provider)->connect(); !connected) return fail(std::move(connected.error()));
    const std::string key = project_key(project);
    auto manifest = (*provider)->read_manifest(key);
    if (!manifest) return fail(std::move(manifest.error()));
    if (!*manifest) return fail(ErrorCode::NotFound, fmt::format("Remote manifest not found for project '{}'", key));
    return std::move(**manifest);
}

// The hash of the project's plain file at the path; none when there is no
// folder, no plain file, a path that leads out of the folder (through a link
// too) or a file that cannot be read.
std::optional<std::string> local_hash(const Project& project, const std::string& relative_path) {
    if (!project.local_path) return std::nullopt;
    auto target = resolve_safe_project_path(*project.local_path, relative_path);
    if (!target) return std::nullopt;
    std::error_code error;
    if (!fs::is_regular_file(*target, error)) return std::nullopt;
    auto hash = hash_file_sha256(*target);
    if (!hash) return std::nullopt;
    return std::move(*hash);
}

Result<void> rebuild_resource(sqlite::Connection& connection, const Project& project,
                              const ManifestResource& listed, const Clock& clock, ManifestRebuildReport& report) {
    auto resource = ContextResource::create(project.id, listed.relative_path, listed.resource_type, listed.hash,
                                            static_cast<std::int64_t>(listed.size_bytes), std::nullopt, clock);
    if (!resource) return fail(std::move(resource.error()));
    if (auto stored = ContextResourceRepository::upsert(connection, *resource); !stored) return stored;

    std::optional<std::string> on_disk = local_hash(project, resource->relative_path);
    if (on_disk == listed.hash) {
        ++report.disk_files_matched;
    } else {
        ++report.disk_files_missing;
    }
    // A file this device lacks gets no base: the next sync brings it here
    // rather than deleting it from the cloud as a local deletion.
    std::optional<std::string> base = on_disk ? std::optional<std::string>(listed.hash) : std::nullopt;
    auto settled = settle_local_path(connection, project.id,
                                     SettledPath{resource->relative_path, std::move(on_disk), std::move(base),
                                                 listed.hash, listed.modified_at},
                                     clock);
    if (!settled) return settled;
    ++report.file_states_rebuilt;
    return {};
}

}  // namespace

const json::Record<ManifestRebuildReport>& ManifestRebuildReport::json_record() {
    using Report = ManifestRebuildReport;
    static const auto record = json::Record<Report>("ManifestRebuildReport")
                                   .required("projectId", &Report::project_id)
                                   .required("projectName", &Report::project_name)
                                   .required("cloudManifestVersion", &Report::cloud_manifest_version)
                                   .required("trackedResourcesFound", &Report::tracked_resources_found)
                                   .required("fileStatesRebuilt", &Report::file_states_rebuilt)
                                   .required("diskFilesMatched", &Report::disk_files_matched)
                                   .required("diskFilesMissing", &Report::disk_files_missing)
                                   .required("pendingChangesCleared", &Report::pending_changes_cleared)
                                   .required("status", &Report::status)
                                   .required("message", &Report::message);
    return record;
}

std::expected<std::string, json::WriteError> ManifestRebuildReport::to_json_text() const {
    return json::write_compact(*this);
}

Result<ManifestRebuildReport> rebuild_project_from_cloud_manifest(const CoreServiceContainer& container,
                                                                  std::string_view project_id) {
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    // The provider is gone before the database is touched.
    auto manifest = read_cloud_manifest(container, *project);
    if (!manifest) return fail(std::move(manifest.error()));

    const Clock& clock = container.clock();
    ManifestRebuildReport report;
    auto rebuilt = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        report = ManifestRebuildReport{};
        report.project_id = std::string(project_id);
        report.project_name = project->display_name();
        report.cloud_manifest_version = manifest->schema_version;
        report.tracked_resources_found = manifest->tracked_resources.size();
        // Counted before the paths settle, as each settled path drops its own rows.
        auto cleared = PendingQueueRepository::delete_for_project(connection, project->id);
        if (!cleared) return fail(std::move(cleared.error()));
        report.pending_changes_cleared = *cleared;
        for (const ManifestResource& listed : manifest->tracked_resources) {
            if (is_restore_backup_path(listed.relative_path)) continue;
            if (auto done = rebuild_resource(connection, *project, listed, clock, report); !done) return done;
        }
        report.message = fmt::format("Rebuilt {} resources and {} file states from cloud manifest",
                                     report.tracked_resources_found, report.file_states_rebuilt);

        auto details = report.to_json_text();
        auto activity = SyncActivity::create(
            project->id, SyncActivityStatus::Success,
            fmt::format("Rebuilt local index from cloud manifest (v{})", report.cloud_manifest_version),
            details ? std::optional<std::string>(std::move(*details)) : std::nullopt, clock);
        if (!activity) return fail(std::move(activity.error()));
        (void)SyncActivityRepository::insert(connection, *activity);  // history is not worth failing the rebuild
        return {};
    });
    if (!rebuilt) return fail(std::move(rebuilt.error()));
    return report;
}

}  // namespace quillset
