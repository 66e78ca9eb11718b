#include "core/service/sync/unlisted_uploads.hpp"

#include <chrono>
#include <map>
#include <set>

#include "core/common/hashing.hpp"
#include "core/common/unicode.hpp"
#include "core/logging/log.hpp"
#include "core/service/sync/local_copy.hpp"
#include "core/service/sync/owed_put_backs.hpp"
#include "core/service/sync_steps.hpp"

namespace quillset::unlisted_uploads {

namespace {

using sync_steps::kLogTarget;

std::string connection_of(const Project& project) { return project.storage_connection_id.value_or(""); }

void forget_all(const CoreServiceContainer& container, const Project& project,
                const std::vector<UnlistedUpload>& uploads) {
    if (uploads.empty()) return;
    auto forgotten = sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) -> Result<void> {
        for (const UnlistedUpload& upload : uploads) {
            if (auto done = UnlistedUploadRepository::forget(connection, project.id, connection_of(project), upload);
                !done) {
                return done;
            }
        }
        return {};
    });
    if (!forgotten) log_warn(kLogTarget, "Could not forget settled uploads: {}", forgotten.error().message);
}

// The manifest as it was read, moved on in time so that writing it is a new
// version even on a store that versions manifests by their bytes.
Result<std::string> moved_on(CloudManifest manifest, const Clock& clock) {
    manifest.updated_at = std::max(clock.now(), manifest.updated_at.plus(std::chrono::milliseconds(1)));
    return manifest.to_json();
}

}  // namespace

Result<void> remember(const CoreServiceContainer& container, const Project& project,
                      const std::vector<UnlistedUpload>& uploads) {
    if (uploads.empty()) return {};
    return sync_steps::settle_in_transaction(container, [&](sqlite::Connection& connection) {
        return UnlistedUploadRepository::remember(connection, project.id, connection_of(project), uploads,
                                                  container.clock().now());
    });
}

Result<void> mark_own(const CoreServiceContainer& container, const Project& project,
                      std::vector<ResourceChange>& batch) {
    auto remembered = [&] {
        auto lock = container.db().lock();
        return UnlistedUploadRepository::list(lock.connection(), project.id, connection_of(project));
    }();
    if (!remembered) return fail(std::move(remembered.error()));
    if (remembered->empty()) return {};
    std::map<std::string, std::vector<std::string>> left;  // path -> hashes sent there
    for (UnlistedUpload& upload : *remembered) left[upload.relative_path].push_back(std::move(upload.content_hash));
    for (ResourceChange& change : batch) {
        if (change.relative_path == CloudManifest::kFileName) continue;
        if (const auto found = left.find(change.relative_path); found != left.end()) {
            change.own_unlisted_hashes = found->second;
        }
    }
    return {};
}

Result<void> forget_listed(sqlite::Connection& connection, const Project& project,
                           const std::vector<std::string>& relative_paths) {
    for (const std::string& path : relative_paths) {
        if (auto done = UnlistedUploadRepository::forget_path(connection, project.id, connection_of(project), path);
            !done) {
            return done;
        }
    }
    return {};
}

void forget_committed(const CoreServiceContainer& container, const Project& project,
                      const std::vector<std::string>& relative_paths) {
    auto forgotten = sync_steps::settle_in_transaction(
        container, [&](sqlite::Connection& connection) { return forget_listed(connection, project, relative_paths); });
    if (!forgotten) log_warn(kLogTarget, "Could not forget committed uploads: {}", forgotten.error().message);
}

Result<ChangeBatchOutcome> send_batch(const CoreServiceContainer& container, const Project& project,
                                      StorageProvider& provider, std::string_view key,
                                      const std::vector<ResourceChange>& batch) {
    std::vector<UnlistedUpload> uploads;
    std::vector<std::string> paths;
    for (const ResourceChange& change : batch) {
        if (change.relative_path == CloudManifest::kFileName) continue;
        paths.push_back(change.relative_path);
        if (!change.is_upsert()) continue;
        uploads.push_back({change.relative_path,
                           change.source ? change.source->content_hash : hash_bytes_sha256(change.content)});
    }
    std::vector<ResourceChange> marked = batch;
    if (auto own = mark_own(container, project, marked); !own) return fail(std::move(own.error()));
    if (auto remembered = remember(container, project, uploads); !remembered) return fail(std::move(remembered.error()));
    auto outcome = provider.apply_changes(key, marked);
    if (!outcome) return outcome;
    forget_committed(container, project, paths);
    // Committed, but the store may not hold what the manifest lists: a failure until put back.
    if (auto owed = owed_put_backs::keep_owed(container, project, *outcome)) return fail(std::move(*owed));
    return outcome;
}

TakeBack take_back(const CoreServiceContainer& container, const Project& project, StorageProvider& provider,
                   std::string_view key, const VersionedManifest& manifest, const SyncPlan& plan) {
    Result<std::vector<UnlistedUpload>> remembered = [&] {
        auto lock = container.db().lock();
        return UnlistedUploadRepository::list(lock.connection(), project.id, connection_of(project));
    }();
    if (!remembered) {
        log_warn(kLogTarget, "Could not read the uploads a failed batch may have left: {}", remembered.error().message);
        return TakeBack::Untouched;
    }
    if (remembered->empty()) return TakeBack::Untouched;

    std::map<std::string, std::string> listed;  // path -> listed hash
    if (manifest.manifest) {
        for (const ManifestResource& resource : manifest.manifest->tracked_resources) {
            listed.emplace(resource.relative_path, resource.hash);
        }
    }
    std::set<std::string> in_batch;
    for (const PlannedUpload& upload : plan.uploads) in_batch.insert(upload.relative_path);
    for (const PlannedRemoteDeletion& deletion : plan.remote_deletions) in_batch.insert(deletion.relative_path);

    std::vector<UnlistedUpload> settled;
    std::vector<UnlistedUpload> left;       // to remove: no manifest lists the path
    std::vector<ResourceChange> restores;   // the listed version put back over our bytes
    for (UnlistedUpload& upload : *remembered) {
        const auto entry = listed.find(upload.relative_path);
        // Listed as sent: ours, or adopted by another device.
        if (entry != listed.end() && entry->second == upload.content_hash) {
            settled.push_back(std::move(upload));
            continue;
        }
        if (in_batch.contains(upload.relative_path)) continue;  // this run's batch goes over it
        auto bytes = provider.read_resource(key, upload.relative_path);
        if (!bytes) {
            if (bytes.error().code == ErrorCode::NotFound) {
                settled.push_back(std::move(upload));
            } else {
                log_warn(kLogTarget, "Could not check '{}' for bytes a failed batch left: {}",
                         unicode::decode_lossy(upload.relative_path), bytes.error().message);
            }
            continue;
        }
        if (hash_bytes_sha256(*bytes) != upload.content_hash) {
            settled.push_back(std::move(upload));  // another writer's bytes now
            continue;
        }
        if (entry == listed.end()) {
            left.push_back(std::move(upload));
            continue;
        }
        // Our bytes went over the version the manifest lists: put that version
        // back from this device's copy of it, if it holds one.
        if (auto copy = local_copy(project, upload.relative_path, entry->second)) {
            restores.push_back(ResourceChange::upsert(upload.relative_path, std::move(*copy), manifest.version));
            left.push_back(std::move(upload));
        } else {
            log_warn(kLogTarget, "The store holds bytes of '{}' that its manifest does not list, and this device "
                     "holds no copy of the listed version to put back", unicode::decode_lossy(upload.relative_path));
            settled.push_back(std::move(upload));
        }
    }
    forget_all(container, project, settled);
    if (left.empty()) return TakeBack::Untouched;

    // Each change is checked where the store can (the manifest still at the
    // version read, the file's revision unchanged since it was looked at), and
    // the batch commits only against the manifest read.
    std::optional<std::string> expected;
    if (manifest.manifest) expected = manifest.version;
    std::vector<ResourceChange> batch = std::move(restores);
    for (const UnlistedUpload& upload : left) {
        if (!listed.contains(upload.relative_path)) {
            batch.push_back(ResourceChange::deletion(upload.relative_path, expected));
        }
    }
    if (manifest.manifest) {
        auto text = moved_on(*manifest.manifest, container.clock());
        if (!text) return TakeBack::Untouched;
        batch.push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*text), manifest.version));
    }
    // Each change goes only over the bytes this device left there.
    if (auto own = mark_own(container, project, batch); !own) return TakeBack::Untouched;
    auto outcome = provider.apply_changes(key, batch);
    if (!outcome) {
        if (is_stale_remote(outcome.error())) return TakeBack::ManifestMoved;
        log_warn(kLogTarget, "Could not remove {} file(s) a failed batch left in the store; trying again next sync: {}",
                 left.size(), outcome.error().message);
        return TakeBack::Untouched;
    }
    log_info(kLogTarget, "Took back {} file(s) a failed batch had left in the store, listed by no manifest as sent",
             left.size());
    forget_all(container, project, left);
    // The run's next round puts back what this batch could not, before it plans.
    if (auto owed = owed_put_backs::keep_owed(container, project, *outcome)) {
        log_warn(kLogTarget, "The batch taking back unlisted bytes owes put-backs: {}", owed->message);
    }
    return TakeBack::ManifestMoved;
}

}  // namespace quillset::unlisted_uploads
