#include "core/service/workspace_discovery.hpp"

#include <set>
#include <utility>

#include "core/domain/path_rules.hpp"
#include "core/logging/log.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"

namespace quillset {

namespace {

constexpr std::string_view kDiscoveryLogTarget = "quillset_core::workspace_discovery";

struct RemoteProject {
    std::string key;
    CloudManifest manifest;
};

// The manifests of every project the store holds, read one after another in
// the store's key order; a failed read is logged and left out.
Result<std::vector<RemoteProject>> read_remote_manifests(const CoreServiceContainer& container,
                                                         std::string_view connection_id) {
    auto provider = container.create_provider(connection_id);
    if (!provider) return fail(std::move(provider.error()));
    if (auto connected = (*provider)->connect(); !connected) return fail(std::move(connected.error()));
    auto keys = (*provider)->discover_projects();
    if (!keys) return fail(std::move(keys.error()));
    std::vector<RemoteProject> manifests;
    for (const std::string& key : *keys) {
        auto manifest = (*provider)->read_manifest(key);
        if (!manifest) {
            log_warn(kDiscoveryLogTarget, "Failed to read manifest for remote project '{}': {}", key,
                     manifest.error().to_string());
            continue;
        }
        if (*manifest) manifests.push_back({key, std::move(**manifest)});
    }
    return manifests;
}

// The local project the remote one is, linked to the connection when it has
// none; else a new cloud-only workspace.
Result<Project> record_project(sqlite::Connection& connection, const CloudManifest& manifest,
                               std::string_view key_as_id, std::string_view connection_id, const Clock& clock) {
    auto found = ProjectRepository::find_by_canonical_identity(connection, manifest.project_identity);
    if (!found) return fail(std::move(found.error()));
    bool by_id = false;
    if (!*found) {
        found = ProjectRepository::find_by_id(connection, key_as_id);
        if (!found) return fail(std::move(found.error()));
        by_id = true;
    }
    if (*found) {
        Project project = std::move(**found);
        if (project.storage_connection_id) return project;
        project.storage_connection_id = std::string(connection_id);
        if (by_id && !project.canonical_identity) project.canonical_identity = manifest.project_identity;
        if (!project.name) project.name = manifest.project_name;
        project.updated_at = clock.now();
        (void)ProjectRepository::update(connection, project);
        return project;
    }
    Project workspace = Project::new_remote_workspace(manifest.project_name, manifest.project_identity,
                                                      connection_id, clock);
    if (auto inserted = ProjectRepository::insert(connection, workspace); !inserted) {
        return fail(std::move(inserted.error()));
    }
    return workspace;
}

// A context resource per manifest resource, and "<folder>/**" tracked once
// for every folder that holds one.
Result<void> record_resources(sqlite::Connection& connection, const Project& project, const CloudManifest& manifest,
                              const Clock& clock) {
    auto already = TrackedContextRepository::list_for_project(connection, project.id);
    if (!already) return fail(std::move(already.error()));
    std::set<std::string> tracked;
    for (const TrackedContext& context : *already) tracked.insert(context.relative_path);
    for (const ManifestResource& listed : manifest.tracked_resources) {
        if (is_restore_backup_path(listed.relative_path)) continue;
        auto resource = ContextResource::create(project.id, listed.relative_path, listed.resource_type, listed.hash,
                                                static_cast<std::int64_t>(listed.size_bytes), std::nullopt, clock);
        if (!resource) return fail(std::move(resource.error()));
        (void)ContextResourceRepository::upsert(connection, *resource);

        const auto slash = resource->relative_path.rfind('/');
        if (slash == std::string::npos || slash == 0) continue;
        const std::string pattern = resource->relative_path.substr(0, slash) + "/**";
        auto context = TrackedContext::create(project.id, pattern, clock);
        if (!context) return fail(std::move(context.error()));
        if (!tracked.insert(pattern).second) continue;
        (void)TrackedContextRepository::insert(connection, *context);
    }
    return {};
}

}  // namespace

Result<std::vector<Project>> discover_remote_workspaces(const CoreServiceContainer& container,
                                                        const std::optional<std::string>& connection_id) {
    std::string chosen;
    if (connection_id) {
        chosen = *connection_id;
    } else {
        auto active = container.get_active_storage_connection();
        if (!active) return fail(std::move(active.error()));
        if (!*active) return container.list_projects();
        chosen = std::move((*active)->id);
    }
    // The provider is gone before the database is touched.
    auto manifests = read_remote_manifests(container, chosen);
    if (!manifests) return fail(std::move(manifests.error()));

    const Clock& clock = container.clock();
    for (const auto& [key, manifest] : *manifests) {
        auto recorded = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
            auto project = record_project(connection, manifest, key, chosen, clock);
            if (!project) return fail(std::move(project.error()));
            return record_resources(connection, *project, manifest, clock);
        });
        if (!recorded) return fail(std::move(recorded.error()));
    }
    return container.list_projects();
}

}  // namespace quillset
