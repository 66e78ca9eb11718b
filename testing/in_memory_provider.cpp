#include "testing/in_memory_provider.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"

namespace quillset::testing {

namespace {

// The store's spelling of a key or path; a text that does not normalize is kept as given.
std::string stored_form(std::string_view text) {
    auto normalized = normalize_relative_path(text);
    return normalized ? std::move(*normalized) : std::string(text);
}

}  // namespace

std::string_view to_text(ProviderOperation operation) {
    switch (operation) {
        case ProviderOperation::Connect: return "connect";
        case ProviderOperation::Disconnect: return "disconnect";
        case ProviderOperation::HealthCheck: return "health_check";
        case ProviderOperation::ReadManifest: return "read_manifest";
        case ProviderOperation::WriteManifest: return "write_manifest";
        case ProviderOperation::ReadResource: return "read_resource";
        case ProviderOperation::ApplyChanges: return "apply_changes";
        case ProviderOperation::DeleteResources: return "delete_resources";
        case ProviderOperation::IsInitialized: return "is_initialized";
        case ProviderOperation::Initialize: return "initialize";
        case ProviderOperation::DiscoverProjects: return "discover_projects";
    }
    return "unknown";
}

// ---- the store

void InMemoryStore::put(std::string_view project_key, std::string_view relative_path, std::string bytes) {
    std::lock_guard lock(mutex_);
    projects_[stored_form(project_key)][stored_form(relative_path)] = std::move(bytes);
}

void InMemoryStore::erase(std::string_view project_key, std::string_view relative_path) {
    std::lock_guard lock(mutex_);
    projects_[stored_form(project_key)].erase(stored_form(relative_path));
}

Result<void> InMemoryStore::put_manifest(std::string_view project_key, const CloudManifest& manifest) {
    auto text = manifest.to_json();
    if (!text) return fail(text.error());
    put(project_key, CloudManifest::kFileName, std::move(*text));
    return {};
}

std::optional<std::string> InMemoryStore::get(std::string_view project_key, std::string_view relative_path) const {
    std::lock_guard lock(mutex_);
    const auto project = projects_.find(stored_form(project_key));
    if (project == projects_.end()) return std::nullopt;
    const auto file = project->second.find(stored_form(relative_path));
    if (file == project->second.end()) return std::nullopt;
    return file->second;
}

std::map<std::string, std::map<std::string, std::string>> InMemoryStore::contents() const {
    std::lock_guard lock(mutex_);
    return projects_;
}

std::uint64_t InMemoryStore::revision() const {
    std::lock_guard lock(mutex_);
    return revision_;
}

void InMemoryStore::script_failure(ScriptedFailure failure) {
    std::lock_guard lock(mutex_);
    failures_.push_back(std::move(failure));
}

void InMemoryStore::clear_failures() {
    std::lock_guard lock(mutex_);
    failures_.clear();
}

std::vector<ProviderRequest> InMemoryStore::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<ProviderOperation> InMemoryStore::operations() const {
    std::lock_guard lock(mutex_);
    std::vector<ProviderOperation> operations;
    operations.reserve(requests_.size());
    for (const auto& request : requests_) operations.push_back(request.operation);
    return operations;
}

void InMemoryStore::clear_requests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

void InMemoryStore::record(ProviderRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::optional<AppError> InMemoryStore::take_failure(ProviderOperation operation,
                                                    std::optional<std::string_view> relative_path,
                                                    bool after_applying) {
    std::lock_guard lock(mutex_);
    return take_failure_locked(operation, relative_path, after_applying);
}

std::optional<AppError> InMemoryStore::take_failure_locked(ProviderOperation operation,
                                                           std::optional<std::string_view> relative_path,
                                                           bool after_applying) {
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->operation != operation || it->times == 0U || it->after_applying != after_applying) continue;
        // A lost reply without a path answers the whole batch, not its first change.
        if (after_applying && !it->relative_path && relative_path) continue;
        if (it->relative_path && (!relative_path || stored_form(*it->relative_path) != *relative_path)) continue;
        AppError error = it->error;
        if (it->times && --*it->times == 0) failures_.erase(it);
        return error;
    }
    return std::nullopt;
}

// ---- the provider

InMemoryProvider::InMemoryProvider(std::shared_ptr<InMemoryStore> store, ProviderType stands_for)
    : store_(std::move(store)), stands_for_(stands_for) {}

ProviderCapabilities InMemoryProvider::capabilities() const { return provider_capabilities(stands_for_); }

Result<void> InMemoryProvider::begin(ProviderRequest request, bool needs_connection) {
    const ProviderOperation operation = request.operation;
    const std::optional<std::string> path =
        request.relative_path ? std::optional(stored_form(*request.relative_path)) : std::nullopt;
    store_->record(std::move(request));
    if (needs_connection && !connected_) return fail(provider_not_connected_error(stands_for_));
    if (auto failure = store_->take_failure(operation, path)) return fail(std::move(*failure));
    return {};
}

Result<void> InMemoryProvider::connect() {
    if (auto ready = begin({ProviderOperation::Connect, {}, {}, {}, {}}, false); !ready) return ready;
    connected_ = true;
    return {};
}

Result<void> InMemoryProvider::disconnect() {
    store_->record({ProviderOperation::Disconnect, {}, {}, {}, {}});
    connected_ = false;
    return {};
}

Result<ConnectionHealth> InMemoryProvider::health_check() {
    if (auto ready = begin({ProviderOperation::HealthCheck, {}, {}, {}, {}}, false); !ready) {
        return fail(ready.error());
    }
    if (connected_) return ConnectionHealth{ConnectionHealthState::Healthy, std::nullopt, 0};
    return ConnectionHealth{ConnectionHealthState::Disconnected, provider_not_connected_error(stands_for_).message,
                            std::nullopt};
}

Result<std::optional<CloudManifest>> InMemoryProvider::read_manifest(std::string_view project_key) {
    if (auto ready = begin({ProviderOperation::ReadManifest, std::string(project_key), {}, {}, {}}); !ready) {
        return fail(ready.error());
    }
    auto read = read_now(project_key);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->manifest);
}

Result<VersionedManifest> InMemoryProvider::read_versioned_manifest(std::string_view project_key) {
    if (auto ready = begin({ProviderOperation::ReadManifest, std::string(project_key), {}, {}, {}}); !ready) {
        return fail(ready.error());
    }
    return read_now(project_key);
}

Result<VersionedManifest> InMemoryProvider::read_now(std::string_view project_key) {
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(key.error());
    std::lock_guard lock(store_->mutex_);
    auto read = manifest_locked(*key);
    if (!read) return fail(std::move(read.error()));
    // A batch lands whole under the store's lock: listed bytes that are not
    // the listed version are a change made in the store, taken in at once.
    if (read->manifest) {
        const auto& files = store_->projects_[*key];
        std::vector<StoreEdit> edits;
        for (const ManifestResource& resource : read->manifest->tracked_resources) {
            const auto stored = files.find(resource.relative_path);
            if (stored == files.end()) {
                read->missing.push_back(resource.relative_path);
                continue;
            }
            std::string hash = hash_bytes_sha256(stored->second);
            if (!lists_content(resource.hash, hash)) {
                edits.push_back({resource.relative_path, std::move(hash), stored->second.size()});
            }
        }
        read->store_edits = fold_store_edits(*read->manifest, std::move(edits), SystemClock::instance());
    }
    last_reads_.insert_or_assign(*key, *read);
    return read;
}

Result<VersionedManifest> InMemoryProvider::manifest_locked(const std::string& key) const {
    const auto& files = store_->projects_[key];
    const auto text = files.find(std::string(CloudManifest::kFileName));
    if (text == files.end()) return VersionedManifest{std::nullopt, manifest_bytes_version(std::nullopt)};
    auto manifest = CloudManifest::from_json(text->second);
    if (!manifest) return fail(manifest.error());
    return VersionedManifest{std::move(*manifest), manifest_bytes_version(text->second)};
}

Result<void> InMemoryProvider::write_manifest(std::string_view project_key, const CloudManifest& manifest) {
    if (auto ready = begin({ProviderOperation::WriteManifest, std::string(project_key), {}, {}, {}}); !ready) {
        return ready;
    }
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(key.error());
    if (auto valid = manifest.validate(); !valid) return valid;
    auto text = manifest.to_json();
    if (!text) return fail(text.error());
    std::lock_guard lock(store_->mutex_);
    store_->projects_[*key][std::string(CloudManifest::kFileName)] = std::move(*text);
    ++store_->revision_;
    return {};
}

Result<std::string> InMemoryProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
    if (auto ready = begin({ProviderOperation::ReadResource, std::string(project_key), std::string(relative_path), {}, {}});
        !ready) {
        return fail(ready.error());
    }
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(path.error());
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(key.error());
    auto bytes = store_->get(*key, *path);
    if (!bytes) {
        return fail(ErrorCode::NotFound,
                    fmt::format("Resource '{}' not found in project '{}'", relative_path, project_key));
    }
    return std::move(*bytes);
}

Result<ChangeBatchOutcome> InMemoryProvider::apply_changes(std::string_view project_key,
                                                           const std::vector<ResourceChange>& changes) {
    if (auto ready = begin({ProviderOperation::ApplyChanges, std::string(project_key), {}, changes, {}}); !ready) {
        return fail(ready.error());
    }
    if (changes.empty()) return ChangeBatchOutcome::empty();
    std::vector<std::string> paths;
    paths.reserve(changes.size());
    for (const auto& change : changes) {
        auto path = normalize_relative_path(change.relative_path);
        if (!path) return fail(path.error());
        paths.push_back(std::move(*path));
    }
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(key.error());

    const std::optional<std::string> expected = expected_manifest_version(changes);
    // The version check and every write of the batch happen under one lock, as
    // a real store's conditional commit does: two batches planned from one
    // manifest never both land.
    std::lock_guard lock(store_->mutex_);
    auto& files = store_->projects_[*key];
    if (expected) {
        const auto stored = files.find(std::string(CloudManifest::kFileName));
        const std::string current =
            manifest_bytes_version(stored == files.end() ? std::nullopt : std::optional<std::string>(stored->second));
        if (current != *expected) return fail(stale_manifest_error(project_key));
        if (auto unseen = check_written_over(*key, *expected, changes, paths); !unseen) return fail(unseen.error());
    }
    ChangeBatchOutcome outcome;
    const auto take = [&](std::optional<std::string_view> path, bool after) {
        return store_->take_failure_locked(ProviderOperation::ApplyChanges, path, after);
    };
    const auto end_with = [&](AppError error) {
        if (!outcome.applied_paths.empty()) ++store_->revision_;
        return fail(std::move(error));
    };
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (auto failure = take(paths[i], false)) return end_with(std::move(*failure));
        if (changes[i].is_delete()) {
            files.erase(paths[i]);
        } else {
            files[paths[i]] = changes[i].content;
        }
        outcome.applied_paths.push_back(changes[i].relative_path);
        if (auto lost = take(paths[i], true)) return end_with(std::move(*lost));
    }
    outcome.new_remote_version = fmt::format("mem-rev-{}", ++store_->revision_);
    if (auto lost = take(std::nullopt, true)) return fail(std::move(*lost));
    return outcome;
}

Result<void> InMemoryProvider::check_written_over(const std::string& key, const std::string& expected,
                                                  const std::vector<ResourceChange>& changes,
                                                  const std::vector<std::string>& paths) const {
    std::optional<VersionedManifest> planned;
    if (const auto read = last_reads_.find(key); read != last_reads_.end() && read->second.version == expected) {
        planned = read->second;
    } else {
        auto current = manifest_locked(key);
        if (!current) return fail(std::move(current.error()));
        planned = std::move(*current);
    }
    if (!planned->manifest) return {};
    const auto& files = store_->projects_[key];
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (paths[i] == CloudManifest::kFileName) continue;
        const ManifestResource* listed = planned->manifest->find_resource(paths[i]);
        const auto stored = files.find(paths[i]);
        if (listed == nullptr || stored == files.end()) continue;
        if (may_replace(changes[i], listed->hash, hash_bytes_sha256(stored->second))) continue;
        return fail(store_file_changed_error(changes[i].relative_path));
    }
    return {};
}

Result<void> InMemoryProvider::delete_resources(std::string_view project_key,
                                                const std::vector<std::string>& relative_paths) {
    if (auto ready = begin({ProviderOperation::DeleteResources, std::string(project_key), {}, {}, relative_paths});
        !ready) {
        return ready;
    }
    if (relative_paths.empty()) return {};
    std::vector<std::string> paths;
    for (const auto& relative_path : relative_paths) {
        auto path = normalize_relative_path(relative_path);
        if (!path) return fail(path.error());
        paths.push_back(std::move(*path));
    }
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(key.error());
    std::lock_guard lock(store_->mutex_);
    auto& files = store_->projects_[*key];
    for (const auto& path : paths) files.erase(path);
    ++store_->revision_;
    return {};
}

Result<bool> InMemoryProvider::is_initialized() {
    if (auto ready = begin({ProviderOperation::IsInitialized, {}, {}, {}, {}}, false); !ready) {
        return fail(ready.error());
    }
    return StorageProvider::is_initialized();
}

Result<void> InMemoryProvider::initialize() {
    if (auto ready = begin({ProviderOperation::Initialize, {}, {}, {}, {}}, false); !ready) return ready;
    return StorageProvider::initialize();
}

Result<std::vector<std::string>> InMemoryProvider::discover_projects() {
    if (auto ready = begin({ProviderOperation::DiscoverProjects, {}, {}, {}, {}}); !ready) return fail(ready.error());
    std::vector<std::string> keys;
    for (const auto& [key, files] : store_->contents()) {
        if (files.contains(std::string(CloudManifest::kFileName))) keys.push_back(key);
    }
    return keys;
}

}  // namespace quillset::testing
