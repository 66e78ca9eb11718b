#include "core/service/conflict_resolution.hpp"

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/platform/planned_write.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/project_paths.hpp"
#include "core/domain/validation.hpp"
#include "core/service/restore/local_settlement.hpp"
#include "core/service/sync/halted_conflicts.hpp"
#include "core/service/sync/unlisted_uploads.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/standing_conflict_repo.hpp"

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

// How often a push is tried again after another writer moved the manifest
// without touching the resolved file.
constexpr int kMaxPushAttempts = 3;

const ManifestResource* listed_entry(const std::optional<CloudManifest>& manifest, const std::string& path) {
    return manifest ? manifest->find_resource(path) : nullptr;
}

// What the remote side held of the file when the push was planned.
struct PushOutcome {
    std::optional<std::string> resolved_against;  // the remote hash the user chose over; none when not listed
    bool against_known = false;                   // false when the manifest could not be read at all
};

// Sends the file and the manifest listing it as one batch that commits only
// against the manifest just read; for a kept deletion (no content), the
// manifest without it and then the deletion. When another writer moved the
// manifest meanwhile, it is tried again as long as the file's own entry is
// what the user resolved against; otherwise the conflict stands and the
// stale error is returned.
Result<void> push_resolved_file(const CoreServiceContainer& container, StorageProvider& provider,
                                const Project& project, std::string_view key, const std::string& path,
                                const std::optional<std::string>& content, const std::string& hash,
                                PushOutcome& against) {
    const Clock& clock = container.clock();
    for (int attempt = 1;; ++attempt) {
        auto read = provider.read_versioned_manifest(key);
        if (!read) return fail(std::move(read.error()));
        const ManifestResource* entry = listed_entry(read->manifest, path);
        std::optional<std::string> listed = entry ? std::optional<std::string>(entry->hash) : std::nullopt;
        if (!against.against_known) {
            against.resolved_against = listed;
            against.against_known = true;
        } else if (listed != against.resolved_against) {
            return fail(stale_manifest_error(key));
        }
        // A deletion the cloud already lacks has nothing to send.
        if (!content && !listed) return {};
        auto manifest = read->manifest ? Result<CloudManifest>(*read->manifest)
                                       : sync_steps::new_project_manifest(project, clock);
        if (!manifest) return fail(std::move(manifest.error()));
        if (content) {
            auto resource = ManifestResource::create(path, sync_steps::resource_type_for_path(path), hash,
                                                     content->size(), clock.now());
            if (!resource) return fail(std::move(resource.error()));
            if (auto upserted = manifest->upsert_resource(std::move(*resource), clock); !upserted) return upserted;
        } else {
            (void)manifest->remove_resource(path, clock);
        }
        auto text = manifest->to_json();
        if (!text) return fail(std::move(text.error()));
        std::vector<ResourceChange> batch;
        if (content) batch.push_back(ResourceChange::upsert(path, *content));
        batch.push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*text), read->version));
        if (!content) batch.push_back(ResourceChange::deletion(path));
        auto outcome = unlisted_uploads::send_batch(container, project, provider, key, batch);
        if (outcome) return {};
        if (!is_stale_remote(outcome.error()) || attempt == kMaxPushAttempts) return fail(std::move(outcome.error()));
    }
}

// The file's conflict as the latest halted sync showed it: its local and
// remote hashes (none for a deletion on that side). A choice was made against
// those, so neither side that moved on since is overwritten unseen. Nothing
// when no halt of the file stands.
std::optional<SyncConflict> conflict_shown(const CoreServiceContainer& container, const Project& project,
                                           const std::string& path) {
    auto lock = container.db().lock();
    auto shown = halted_conflicts::standing(lock.connection(), project.id);
    if (!shown) return std::nullopt;
    const auto found = shown->find(path);
    if (found == shown->end()) return std::nullopt;
    return std::move(found->second);
}

// Nothing was changed; what the choice was made against is no longer what
// stands, so the conflict is to be reviewed again.
AppError review_again(std::string why) {
    return AppError::conflict(fmt::format("{}; it was left as it is. Sync again to review it", why));
}

// The remote side as the manifest lists it (a change made in the store taken
// in): the copy, checked against the listed hash, or none when the manifest
// no longer lists the file (it was deleted there; bytes a failed batch left
// at the path are no copy of it). Only the side the halted sync showed is
// taken: one that moved on since is to be reviewed again.
Result<std::optional<std::string>> read_remote_copy(StorageProvider& provider, std::string_view key,
                                                    const std::string& path, const std::optional<std::string>& shown) {
    auto read = provider.read_versioned_manifest(key);
    if (!read) return fail(std::move(read.error()));
    if (!read->manifest) {
        return fail(ErrorCode::NotFound,
                    fmt::format("The cloud holds no manifest of '{}'; the local file was left as it is", key));
    }
    const ManifestResource* entry = listed_entry(read->manifest, path);
    const std::optional<std::string> listed = entry ? std::optional<std::string>(entry->hash) : std::nullopt;
    if (listed.has_value() != shown.has_value() || (listed && !lists_content(*listed, *shown))) {
        return fail(review_again(fmt::format("Remote copy of '{}' changed since the conflict was shown", path)));
    }
    if (entry == nullptr) return std::optional<std::string>();
    auto bytes = provider.read_resource(key, path);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!lists_content(entry->hash, hash_bytes_sha256(*bytes))) {
        return fail(AppError::provider(fmt::format(
            "Remote copy of '{}' does not match the hash its manifest lists; it was not applied", path)));
    }
    return std::optional<std::string>(std::move(*bytes));
}

// Forgets the path's base, queued changes and conflict: neither side holds the file.
Result<void> settle_deleted(const CoreServiceContainer& container, const std::string& project_id,
                            const std::string& path) {
    return sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        if (auto removed = sync_steps::as_void(FileStateRepository::remove(connection, project_id, path)); !removed) {
            return removed;
        }
        if (auto removed = sync_steps::as_void(PendingQueueRepository::delete_for_path(connection, project_id, path));
            !removed) {
            return removed;
        }
        return StandingConflictRepository::settle(connection, project_id, path);
    });
}

}  // namespace

Result<ConflictResolutionResult> resolve_conflict(const CoreServiceContainer& container, std::string_view project_id,
                                                  std::string_view relative_path,
                                                  const ConflictResolutionChoice& choice, StorageProvider* provider,
                                                  const LocalWriteHooks& local_writes) {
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
    const Clock& clock = container.clock();
    // Where another writer's file went that the write had to keep beside the
    // path: whatever else the resolution did, it answers a failure that says
    // so, and records it where the name can be found again.
    std::optional<std::string> kept_aside;
    const auto failure = [&](AppError error) -> Result<ConflictResolutionResult> {
        if (kept_aside) (void)container.record_sync_activity(project->id, SyncActivityStatus::Failed, error.message);
        return fail(std::move(error));
    };

    // When the push fails, the resolved text stays on disk as a plain local
    // change against the remote copy it was resolved against, so the next
    // sync pushes it (or meets a newer remote edit as a new conflict). A kept
    // deletion is that base with no file: a change queued for the file before
    // it went would stand for a file that is no more.
    const auto keep_for_next_sync = [&](AppError error, const PushOutcome& against,
                                        bool deleted_here) -> Result<ConflictResolutionResult> {
        if (kept_aside) error.message += "; " + *kept_aside;
        if (!against.against_known) return failure(std::move(error));
        (void)sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
            if (deleted_here) {
                auto forgotten = sync_steps::as_void(PendingQueueRepository::delete_for_path(connection, project->id, *rel));
                if (!forgotten) return forgotten;
            }
            if (against.resolved_against) {
                return sync_steps::store_base(connection, project->id, *rel, against.resolved_against, std::nullopt,
                                              clock);
            }
            return sync_steps::as_void(FileStateRepository::remove(connection, project->id, *rel));
        });
        return failure(std::move(error));
    };

    // Where the chosen side is a deletion, neither side holds the file afterwards.
    const auto settled_as_deleted = [&](std::string message) -> Result<ConflictResolutionResult> {
        if (auto settled = settle_deleted(container, project->id, *rel); !settled) return fail(std::move(settled.error()));
        return ConflictResolutionResult{project->id, *rel, std::string(), std::string(choice.type_text()),
                                        SyncActivityStatus::Success, std::move(message)};
    };

    const auto local_file = resolve_safe_project_path(root, *rel);
    if (!local_file) return fail(std::move(local_file.error()));
    // A choice is made against the conflict a halted sync showed; nothing is
    // changed on either side without one to check against.
    const std::optional<SyncConflict> shown = conflict_shown(container, *project, *rel);
    if (!shown) {
        return fail(review_again(fmt::format("No halted sync shows a conflict of '{}' to resolve", *rel)));
    }
    const PushOutcome shown_against{shown->remote_hash, true};
    // A chosen side or merge replaces the local file only while it is what the
    // user was shown; an edit saved since then is never overwritten silently.
    const auto local_changed_since_shown = [&]() -> Result<ConflictResolutionResult> {
        return fail(review_again(fmt::format("Local file '{}' changed since the conflict was shown", *rel)));
    };

    // Writes the chosen text (`what` names it) here, only over the local file
    // the halted sync showed: its hash, or none when it is not in place.
    const auto write_resolved = [&](std::string_view bytes,
                                    std::string_view what) -> Result<std::optional<std::string>> {
        auto written = local_writes.write_as_planned(root, *rel, bytes, shown->local_hash);
        if (!written) return fail(std::move(written.error()));
        if (written->kept_aside) kept_aside = kept_aside_message(fmt::format("'{}'", *rel), *written, what);
        if (!written->written) return std::optional<std::string>{};
        return std::optional<std::string>(std::move(written->written->content_hash));
    };
    // Not written: the conflict stands as the halt showed it.
    const auto not_written = [&]() -> Result<ConflictResolutionResult> {
        if (!kept_aside) return local_changed_since_shown();
        return failure(AppError::conflict(fmt::format("{}. Sync again to review it", *kept_aside)));
    };

    std::string hash;
    std::string message;
    switch (choice.kind) {
        case ConflictResolutionChoice::Kind::KeepLocal: {
            std::error_code status_error;
            if (!std::filesystem::exists(std::filesystem::symlink_status(*local_file, status_error))) {
                // The file was deleted here: keeping the local side keeps the deletion.
                (void)provider->connect();
                PushOutcome against = shown_against;
                if (auto pushed = push_resolved_file(container, *provider, *project, key, *rel, std::nullopt, {}, against);
                    !pushed) {
                    return keep_for_next_sync(std::move(pushed.error()), against, true);
                }
                return settled_as_deleted("Resolved by keeping local deletion");
            }
            // Read once: the hash pushed and kept as the base is that of the bytes pushed.
            auto bytes = read_whole_file(*local_file);
            if (!bytes) {
                return fail(ErrorCode::IoError,
                            "Failed to read local file for conflict resolution: " + bytes.error().message());
            }
            std::string local_hash = hash_bytes_sha256(*bytes);
            (void)provider->connect();
            PushOutcome against = shown_against;
            if (auto pushed = push_resolved_file(container, *provider, *project, key, *rel, *bytes, local_hash, against);
                !pushed) {
                return keep_for_next_sync(std::move(pushed.error()), against, false);
            }
            hash = std::move(local_hash);
            message = "Resolved by keeping local version";
            break;
        }
        case ConflictResolutionChoice::Kind::KeepRemote: {
            (void)provider->connect();
            if (!sync_steps::skip_ignored_path(*rel, "download")) {
                auto bytes = read_remote_copy(*provider, key, *rel, shown->remote_hash);
                if (!bytes) return fail(std::move(bytes.error()));
                if (!*bytes) {
                    // The cloud deleted the file: keeping the remote side deletes it here.
                    auto removed = remove_file_as_planned(root, *rel, shown->local_hash);
                    if (!removed) return fail(std::move(removed.error()));
                    if (!*removed) return local_changed_since_shown();
                    return settled_as_deleted("Resolved by accepting remote deletion");
                }
                auto written = write_resolved(**bytes, "the cloud's copy");
                if (!written) return fail(std::move(written.error()));
                if (!*written) return not_written();
                hash = std::move(**written);
            }
            message = "Resolved by accepting remote version";
            break;
        }
        case ConflictResolutionChoice::Kind::Merge: {
            // The merge was made from the local text shown; a save since then is not in it.
            auto written = write_resolved(choice.merged_content, "the merged text");
            if (!written) return fail(std::move(written.error()));
            if (!*written) return not_written();
            std::string merged_hash = std::move(**written);
            (void)provider->connect();
            PushOutcome against = shown_against;
            if (auto pushed = push_resolved_file(container, *provider, *project, key, *rel, choice.merged_content,
                                                 merged_hash, against);
                !pushed) {
                return keep_for_next_sync(std::move(pushed.error()), against, false);
            }
            hash = std::move(merged_hash);
            message = "Resolved by writing merged content";
            break;
        }
    }

    // The new base, the dropped queue rows and the settled conflict go together.
    auto settled = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        std::optional<std::string> stored_hash = hash.empty() ? std::nullopt : std::optional<std::string>(hash);
        auto written =
            settle_local_path(connection, project->id, SettledPath::written(*rel, stored_hash, std::nullopt), clock);
        if (!written) return written;
        return StandingConflictRepository::settle(connection, project->id, *rel);
    });
    if (!settled) return fail(std::move(settled.error()));
    if (kept_aside) return failure(AppError::conflict(*kept_aside));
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
