#include "core/service/storage_switch.hpp"

#include <optional>
#include <vector>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/posix_file.hpp"
#include "core/platform/project_paths.hpp"
#include "core/service/context_service.hpp"
#include "core/service/project_lookup.hpp"
#include "core/service/sync/unlisted_uploads.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/db.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/project_repo.hpp"

namespace quillset {

namespace {

constexpr int kMaxBatchAttempts = 3;

struct MigratedFile {
    std::string relative_path;
    ContextResourceType resource_type;
    std::string bytes;
};

// The file's bytes as the migration uploads them: the text the context read
// answers, or for a file too large for it the bytes on disk. None for a file
// that cannot be read or is not text.
std::optional<std::string> migrated_bytes(const CoreServiceContainer& container, const Project& project,
                                          const std::string& relative_path) {
    auto read = ContextService::read_project_context_file(container, project.id, relative_path);
    if (!read || read->is_binary) return std::nullopt;
    if (!read->is_oversized) return std::move(read->content);
    if (!project.local_path) return std::nullopt;
    auto path = resolve_safe_project_path(*project.local_path, relative_path);
    if (!path) return std::nullopt;
    auto bytes = read_whole_file(*path);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

Result<std::vector<MigratedFile>> read_migrated_files(const CoreServiceContainer& container, const Project& project) {
    (void)container.scan_project_context(project.id, std::nullopt);  // refreshes the index; its outcome does not matter
    std::vector<ContextResource> indexed;
    {
        auto lock = container.db().lock();
        auto listed = ContextResourceRepository::list_for_project(lock.connection(), project.id);
        if (!listed) return fail(std::move(listed.error()));
        indexed = std::move(*listed);
    }
    std::vector<MigratedFile> files;
    for (ContextResource& resource : indexed) {
        auto bytes = migrated_bytes(container, project, resource.relative_path);
        if (!bytes) continue;
        files.push_back({std::move(resource.relative_path), std::move(resource.resource_type), std::move(*bytes)});
    }
    return files;
}

// The files and the manifest listing them in one batch against the manifest
// read just before; read again and sent again while another writer moves it.
// `project` is already pointed at the store written to.
Result<void> upload_with_manifest(const CoreServiceContainer& container, StorageProvider& provider,
                                  const Project& project, std::string_view key,
                                  const std::vector<MigratedFile>& files) {
    const Clock& clock = container.clock();
    for (int attempt = 1;; ++attempt) {
        auto read = provider.read_versioned_manifest(key);
        if (!read) return fail(std::move(read.error()));
        auto manifest = read->manifest ? Result<CloudManifest>(std::move(*read->manifest))
                                       : sync_steps::new_project_manifest(project, clock);
        if (!manifest) return fail(std::move(manifest.error()));
        std::vector<ResourceChange> batch;
        for (const MigratedFile& file : files) {
            auto resource = ManifestResource::create(file.relative_path, file.resource_type,
                                                     hash_bytes_sha256(file.bytes), file.bytes.size(), clock.now());
            if (!resource) return fail(std::move(resource.error()));
            if (auto listed = manifest->upsert_resource(std::move(*resource), clock); !listed) return listed;
            batch.push_back(ResourceChange::upsert(file.relative_path, file.bytes));
        }
        auto text = manifest->to_json();
        if (!text) return fail(std::move(text.error()));
        batch.push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*text), read->version));
        auto outcome = unlisted_uploads::send_batch(container, project, provider, key, batch);
        if (outcome) return {};
        if (!is_stale_remote(outcome.error()) || attempt == kMaxBatchAttempts) return fail(std::move(outcome.error()));
    }
}

Result<std::uint64_t> migrate(const CoreServiceContainer& container, const Project& project,
                              std::string_view target_connection_id) {
    auto provider = container.create_provider(target_connection_id);
    if (!provider) return fail(std::move(provider.error()));
    auto files = read_migrated_files(container, project);
    if (!files) return fail(std::move(files.error()));
    if (auto connected = (*provider)->connect(); !connected) return fail(std::move(connected.error()));
    if (files->empty()) return 0;
    Project moved = project;
    moved.storage_connection_id = std::string(target_connection_id);
    if (auto uploaded = upload_with_manifest(container, **provider, moved, project_key(project), *files); !uploaded) {
        return fail(std::move(uploaded.error()));
    }
    return files->size();
}

// The row as it is now, re-pointed; "start_fresh" also drops its file states.
Result<void> repoint_project(const CoreServiceContainer& container, std::string_view project_id,
                             std::string_view target_connection_id, MigrationMode mode) {
    return sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        auto current = find_project(connection, project_id);
        if (!current) return fail(std::move(current.error()));
        current->storage_connection_id = std::string(target_connection_id);
        current->updated_at = container.clock().now();
        if (auto updated = ProjectRepository::update(connection, *current); !updated) {
            return fail(std::move(updated.error()));
        }
        if (mode == MigrationMode::StartFresh) (void)delete_file_states_for_project(connection, project_id);
        return {};
    });
}

}  // namespace

const json::Record<StorageSwitchResult>& StorageSwitchResult::json_record() {
    using Switch = StorageSwitchResult;
    static const auto record = json::Record<Switch>("StorageSwitchResult")
                                   .required("success", &Switch::success)
                                   .required("projectId", &Switch::project_id)
                                   .required("newStorageConnectionId", &Switch::new_storage_connection_id)
                                   .required("migrationMode", &Switch::migration_mode)
                                   .required("migratedFileCount", &Switch::migrated_file_count)
                                   .required("message", &Switch::message);
    return record;
}

std::expected<std::string, json::WriteError> StorageSwitchResult::to_json_text() const {
    return json::write_compact(*this);
}

Result<StorageSwitchResult> switch_storage_provider(const CoreServiceContainer& container, std::string_view project_id,
                                                    std::string_view target_connection_id, MigrationMode mode) {
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    std::uint64_t migrated = 0;
    if (mode == MigrationMode::Migrate) {
        auto count = migrate(container, *project, target_connection_id);
        if (!count) return fail(std::move(count.error()));
        migrated = *count;
    } else if (auto target = container.create_provider(target_connection_id); !target) {
        return fail(std::move(target.error()));
    }
    if (auto repointed = repoint_project(container, project_id, target_connection_id, mode); !repointed) {
        return fail(std::move(repointed.error()));
    }
    container.storage_changed();
    return StorageSwitchResult{
        .project_id = std::string(project_id),
        .new_storage_connection_id = std::string(target_connection_id),
        .migration_mode = mode,
        .migrated_file_count = migrated,
        .message = fmt::format("Successfully switched project storage provider to connection '{}'",
                               target_connection_id)};
}

}  // namespace quillset
