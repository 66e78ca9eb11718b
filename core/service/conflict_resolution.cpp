#include "core/service/conflict_resolution.hpp"

#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/platform/file_writer.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/project_paths.hpp"
#include "core/domain/validation.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"

namespace quillset {

std::string_view ConflictResolutionChoice::type_text() const {
    switch (kind) {
        case Kind::KeepLocal: return "keep_local";
        case Kind::KeepRemote: return "keep_remote";
        case Kind::Merge: return "merge";
    }
    return "keep_local";
}

const json::Record<ConflictResolutionResult>& ConflictResolutionResult::json_record() {
    using Resolution = ConflictResolutionResult;
    static const auto record = json::Record<Resolution>("ConflictResolutionResult")
                                   .required("projectId", &Resolution::project_id)
                                   .required("relativePath", &Resolution::relative_path)
                                   .required("resolvedHash", &Resolution::resolved_hash)
                                   .required("choice", &Resolution::choice)
                                   .required("status", &Resolution::status)
                                   .required("message", &Resolution::message);
    return record;
}

std::expected<std::string, json::WriteError> ConflictResolutionResult::to_json_text() const {
    return json::write_compact(*this);
}

namespace {

// Sends the file as one upsert (without the manifest), then enters it in the
// cloud manifest when there is one; the manifest part is best effort.
Result<void> push_resolved_file(StorageProvider& provider, std::string_view key, const std::string& path,
                                std::string content, const std::string& hash, const Clock& clock) {
    const std::uint64_t size = content.size();
    std::vector<ResourceChange> batch{ResourceChange::upsert(path, std::move(content))};
    if (auto outcome = provider.apply_changes(key, batch); !outcome) return fail(std::move(outcome.error()));

    auto manifest = provider.read_manifest(key);
    if (!manifest || !*manifest) return {};
    auto resource = ManifestResource::create(path, sync_steps::resource_type_for_path(path), hash, size, clock.now());
    if (!resource) return {};
    (void)(*manifest)->upsert_resource(std::move(*resource), clock);
    (void)provider.write_manifest(key, **manifest);
    return {};
}

}  // namespace

Result<ConflictResolutionResult> resolve_conflict(const CoreServiceContainer& container, std::string_view project_id,
                                                  std::string_view relative_path,
                                                  const ConflictResolutionChoice& choice, StorageProvider* provider) {
    auto rel = normalize_relative_path(relative_path);
    if (!rel) return fail(std::move(rel.error()));
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    if (!project->local_path) {
        return fail(AppError::validation("Cannot resolve conflict for project without local directory"));
    }
    // Without the cloud side a resolution would only rewrite the base and hide the conflict.
    if (provider == nullptr) return fail(no_storage_provider_error());
    const std::string& root = *project->local_path;
    const std::string key = project_key(*project);

    std::string hash;
    std::string message;
    switch (choice.kind) {
        case ConflictResolutionChoice::Kind::KeepLocal: {
            auto local_file = resolve_safe_project_path(root, *rel);
            if (!local_file) return fail(std::move(local_file.error()));
            auto local_hash = hash_file_sha256(*local_file);
            if (!local_hash) return fail(std::move(local_hash.error()));
            auto bytes = read_whole_file(*local_file);
            if (!bytes) {
                return fail(ErrorCode::IoError,
                            "Failed to read local file for conflict resolution: " + bytes.error().message());
            }
            (void)provider->connect();
            if (auto pushed = push_resolved_file(*provider, key, *rel, std::move(*bytes), *local_hash,
                                                 container.clock());
                !pushed) {
                return fail(std::move(pushed.error()));
            }
            hash = std::move(*local_hash);
            message = "Resolved by keeping local version";
            break;
        }
        case ConflictResolutionChoice::Kind::KeepRemote: {
            (void)provider->connect();
            if (!sync_steps::skip_ignored_path(*rel, "download")) {
                auto bytes = provider->read_resource(key, *rel);
                if (!bytes) return fail(std::move(bytes.error()));
                auto written = write_project_file_bytes(root, *rel, *bytes);
                if (!written) return fail(std::move(written.error()));
                hash = std::move(written->content_hash);
            }
            message = "Resolved by accepting remote version";
            break;
        }
        case ConflictResolutionChoice::Kind::Merge: {
            auto written = write_project_file_bytes(root, *rel, choice.merged_content);
            if (!written) return fail(std::move(written.error()));
            (void)provider->connect();
            if (auto pushed = push_resolved_file(*provider, key, *rel, choice.merged_content, written->content_hash,
                                                 container.clock());
                !pushed) {
                return fail(std::move(pushed.error()));
            }
            hash = std::move(written->content_hash);
            message = "Resolved by writing merged content";
            break;
        }
    }

    // The new base and the dropped queue row settle together.
    auto settled = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        std::optional<std::string> stored_hash = hash.empty() ? std::nullopt : std::optional<std::string>(hash);
        auto stored = sync_steps::store_base(connection, project->id, *rel, stored_hash, std::nullopt, container.clock());
        if (!stored) return stored;
        return sync_steps::as_void(PendingQueueRepository::delete_for_path(connection, project->id, *rel));
    });
    if (!settled) return fail(std::move(settled.error()));
    return ConflictResolutionResult{project->id, *rel, std::move(hash), std::string(choice.type_text()),
                                    SyncActivityStatus::Success, std::move(message)};
}

}  // namespace quillset

namespace quillset::json {

bool Codec<ConflictResolutionChoice>::read(Reader& reader, ConflictResolutionChoice& out) {
    static const std::vector<std::string_view> kNames{"keep_local", "keep_remote", "merge"};
    return read_tagged(reader, "ConflictResolutionChoice", kNames, [&](std::size_t index, const VariantContent& content) {
        out = ConflictResolutionChoice{static_cast<ConflictResolutionChoice::Kind>(index), {}};
        if (out.kind != ConflictResolutionChoice::Kind::Merge) return true;
        return content.read_field(reader, "merged_content", "struct variant ConflictResolutionChoice::Merge with 1 element",
                                  out.merged_content);
    });
}

}  // namespace quillset::json
