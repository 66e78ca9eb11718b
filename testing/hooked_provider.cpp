#include "testing/hooked_provider.hpp"

#include <utility>

namespace quillset::testing {

void ProviderHooks::before_next(ProviderOperation operation, std::function<void()> hook,
                                std::optional<std::string> relative_path) {
    std::lock_guard lock(mutex_);
    hooks_.push_back({operation, std::move(relative_path), std::move(hook)});
}

void ProviderHooks::fail_next(ProviderOperation operation, AppError error, bool after_applying) {
    std::lock_guard lock(mutex_);
    failures_.push_back({operation, std::move(error), after_applying});
}

void ProviderHooks::cut_next_batch_before_manifest(AppError error) {
    std::lock_guard lock(mutex_);
    cuts_.push_back(std::move(error));
}

void ProviderHooks::cut_in_store_by(StoreCut cut) {
    std::lock_guard lock(mutex_);
    store_cut_ = std::move(cut);
}

std::optional<AppError> ProviderHooks::take_cut() {
    std::lock_guard lock(mutex_);
    if (cuts_.empty()) return std::nullopt;
    AppError error = std::move(cuts_.front());
    cuts_.erase(cuts_.begin());
    ++fired_;
    return error;
}

void ProviderHooks::record_cut_uploads(std::vector<std::pair<std::string, std::string>> uploads) {
    std::lock_guard lock(mutex_);
    for (auto& upload : uploads) cut_uploads_.push_back(std::move(upload));
}

std::vector<std::pair<std::string, std::string>> ProviderHooks::take_cut_uploads() {
    std::lock_guard lock(mutex_);
    return std::exchange(cut_uploads_, {});
}

unsigned ProviderHooks::fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
}

void ProviderHooks::clear() {
    std::lock_guard lock(mutex_);
    hooks_.clear();
    failures_.clear();
    cuts_.clear();
}

std::optional<AppError> ProviderHooks::take_failure(ProviderOperation operation, bool after_applying) {
    std::lock_guard lock(mutex_);
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->operation != operation || it->after_applying != after_applying) continue;
        AppError error = std::move(it->error);
        failures_.erase(it);
        ++fired_;
        return error;
    }
    return std::nullopt;
}

void ProviderHooks::run(ProviderOperation operation, std::optional<std::string_view> relative_path) {
    std::function<void()> due;
    {
        std::lock_guard lock(mutex_);
        for (auto it = hooks_.begin(); it != hooks_.end(); ++it) {
            if (it->operation != operation) continue;
            if (it->relative_path && (!relative_path || *it->relative_path != *relative_path)) continue;
            due = std::move(it->run);
            hooks_.erase(it);
            ++fired_;
            break;
        }
    }
    if (due) due();  // outside the lock: a hook may sync another device through hooked providers
}

Result<void> HookedProvider::connect() {
    return around<void>(ProviderOperation::Connect, std::nullopt, [&] { return inner_->connect(); });
}

Result<std::optional<CloudManifest>> HookedProvider::read_manifest(std::string_view project_key) {
    return around<std::optional<CloudManifest>>(ProviderOperation::ReadManifest, std::nullopt,
                                                [&] { return inner_->read_manifest(project_key); });
}

Result<VersionedManifest> HookedProvider::read_versioned_manifest(std::string_view project_key) {
    return around<VersionedManifest>(ProviderOperation::ReadManifest, std::nullopt,
                                     [&] { return inner_->read_versioned_manifest(project_key); });
}

Result<void> HookedProvider::write_manifest(std::string_view project_key, const CloudManifest& manifest) {
    return around<void>(ProviderOperation::WriteManifest, std::nullopt,
                        [&] { return inner_->write_manifest(project_key, manifest); });
}

Result<std::string> HookedProvider::read_resource(std::string_view project_key, std::string_view relative_path) {
    return around<std::string>(ProviderOperation::ReadResource, relative_path,
                               [&] { return inner_->read_resource(project_key, relative_path); });
}

Result<ChangeBatchOutcome> HookedProvider::apply_changes(std::string_view project_key,
                                                         const std::vector<ResourceChange>& changes) {
    return around<ChangeBatchOutcome>(ProviderOperation::ApplyChanges, std::nullopt, [&]() -> Result<ChangeBatchOutcome> {
        auto cut = hooks_->take_cut();
        if (!cut) return inner_->apply_changes(project_key, changes);
        std::vector<ResourceChange> sent;
        std::vector<std::pair<std::string, std::string>> uploads;
        for (const ResourceChange& change : changes) {
            if (change.relative_path == CloudManifest::kFileName) break;
            sent.push_back(change);
            if (change.is_upsert() && !change.source) uploads.emplace_back(change.relative_path, change.content);
        }
        const std::optional<ProviderHooks::StoreCut> in_store = [&] {
            std::lock_guard lock(hooks_->mutex_);
            return hooks_->store_cut_;
        }();
        if (in_store && expected_manifest_version(changes)) {
            in_store->arm();
            auto outcome = inner_->apply_changes(project_key, changes);
            in_store->disarm();
            // Refused before any write: nothing was cut off.
            if (!outcome && is_stale_remote(outcome.error())) return outcome;
        } else {
            (void)inner_->apply_changes(project_key, sent);
        }
        hooks_->record_cut_uploads(std::move(uploads));
        return std::unexpected(std::move(*cut));
    });
}

Result<void> HookedProvider::delete_resources(std::string_view project_key,
                                              const std::vector<std::string>& relative_paths) {
    return around<void>(ProviderOperation::DeleteResources, std::nullopt,
                        [&] { return inner_->delete_resources(project_key, relative_paths); });
}

}  // namespace quillset::testing
