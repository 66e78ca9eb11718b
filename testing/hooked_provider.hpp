#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/storage_provider.hpp"
#include "testing/in_memory_provider.hpp"

namespace quillset::testing {

// Test code to run at chosen points of the provider calls of an operation:
// another device's sync between a run's manifest read and its batch, a user's
// edit while a download is on its way. Each hook runs once, on the calling
// thread, before the call it is set for reaches the store. Thread-safe.
class ProviderHooks {
public:
    // Before the next call of `operation` (about `relative_path`, when given).
    void before_next(ProviderOperation operation, std::function<void()> hook,
                     std::optional<std::string> relative_path = std::nullopt);
    // Fails the next call of `operation` with `error`: before it reaches the
    // store, or, `after_applying`, once the store did the work (a lost reply).
    void fail_next(ProviderOperation operation, AppError error, bool after_applying = false);
    // Cuts the next batch off before its manifest: the changes ahead of the
    // manifest reach the store, the rest does not, and `error` answers, as
    // when a device loses its connection part way.
    void cut_next_batch_before_manifest(AppError error);
    // Where the store itself can fail the next manifest write (its fake),
    // a cut batch goes to it whole, with every check the provider makes on
    // the way: `arm` before it, `disarm` after. Unset, the changes ahead of
    // the manifest are sent as a batch of their own.
    struct StoreCut {
        std::function<void()> arm;
        std::function<void()> disarm;
    };
    void cut_in_store_by(StoreCut cut);
    // The cut due for this batch, forgotten as it is handed out.
    std::optional<AppError> take_cut();
    // What a cut batch sent before it was cut off: (path, bytes) of each upload.
    void record_cut_uploads(std::vector<std::pair<std::string, std::string>> uploads);
    // The uploads of the batches cut off since the last call.
    std::vector<std::pair<std::string, std::string>> take_cut_uploads();
    // How many hooks and failures have fired so far.
    unsigned fired() const;
    // Forgets every hook and failure not yet fired.
    void clear();

    // Runs and forgets the first hook due for this call, if any.
    void run(ProviderOperation operation, std::optional<std::string_view> relative_path = std::nullopt);
    // The first failure due for this call, forgotten as it is handed out.
    std::optional<AppError> take_failure(ProviderOperation operation, bool after_applying);

private:
    struct Hook {
        ProviderOperation operation;
        std::optional<std::string> relative_path;
        std::function<void()> run;
    };
    struct Failure {
        ProviderOperation operation;
        AppError error;
        bool after_applying;
    };
    mutable std::mutex mutex_;
    std::vector<Hook> hooks_;
    std::vector<Failure> failures_;
    std::vector<AppError> cuts_;
    std::optional<StoreCut> store_cut_;

    friend class HookedProvider;
    std::vector<std::pair<std::string, std::string>> cut_uploads_;
    unsigned fired_ = 0;
};

// Any provider, with the hooks run and the failures handed out around its calls.
class HookedProvider final : public StorageProvider {
public:
    HookedProvider(std::unique_ptr<StorageProvider> inner, std::shared_ptr<ProviderHooks> hooks)
        : inner_(std::move(inner)), hooks_(std::move(hooks)) {}

    ProviderCapabilities capabilities() const override { return inner_->capabilities(); }
    Result<void> connect() override;
    Result<void> disconnect() override { return inner_->disconnect(); }
    Result<ConnectionHealth> health_check() override { return inner_->health_check(); }
    Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) override;
    Result<VersionedManifest> read_versioned_manifest(std::string_view project_key) override;
    Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) override;
    Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
    Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                             const std::vector<ResourceChange>& changes) override;
    Result<void> delete_resources(std::string_view project_key,
                                  const std::vector<std::string>& relative_paths) override;
    Result<bool> put_back(std::string_view project_key, const OwedPutBack& owed,
                          const std::optional<std::string>& bytes) override {
        return inner_->put_back(project_key, owed, bytes);
    }
    Result<bool> is_initialized() override { return inner_->is_initialized(); }
    Result<void> initialize() override { return inner_->initialize(); }
    Result<std::vector<std::string>> discover_projects() override { return inner_->discover_projects(); }
    void keep_store_looks_in(std::shared_ptr<StoreLooks> looks) override { inner_->keep_store_looks_in(std::move(looks)); }

private:
    // Runs the call between the hooks and failures due for it.
    template <typename T, typename Call>
    Result<T> around(ProviderOperation operation, std::optional<std::string_view> relative_path, Call call) {
        hooks_->run(operation, relative_path);
        if (auto failure = hooks_->take_failure(operation, false)) return std::unexpected(std::move(*failure));
        Result<T> result = call();
        if (auto lost = hooks_->take_failure(operation, true)) return std::unexpected(std::move(*lost));
        return result;
    }

    std::unique_ptr<StorageProvider> inner_;
    std::shared_ptr<ProviderHooks> hooks_;
};

}  // namespace quillset::testing
