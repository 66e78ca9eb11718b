#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/provider/storage_provider.hpp"

namespace quillset::testing {

// The operations of the provider contract, for the request log and scripted failures.
enum class ProviderOperation : std::uint8_t {
    Connect,
    Disconnect,
    HealthCheck,
    ReadManifest,
    WriteManifest,
    ReadResource,
    ApplyChanges,
    DeleteResources,
    IsInitialized,
    Initialize,
    DiscoverProjects,
};

std::string_view to_text(ProviderOperation operation);

// One call a provider received, in the order received.
struct ProviderRequest {
    ProviderOperation operation;
    std::string project_key;                 // empty for operations without one
    std::optional<std::string> relative_path{};  // read_resource
    std::vector<ResourceChange> changes;     // apply_changes, as given
    std::vector<std::string> paths;          // delete_resources, as given

    bool operator==(const ProviderRequest&) const = default;
};

// A failure the store hands out instead of doing the work. With a relative
// path it only hits calls about that path: a read_resource of it, or the
// change of a batch that names it (the changes before it stay applied, as on
// the providers that apply change by change). `times` absent: every time.
// `after_applying` makes it a lost reply: the work (of the whole batch, or up
// to and including the named change) is done, and then the error answers.
struct ScriptedFailure {
    ProviderOperation operation;
    AppError error;
    std::optional<std::string> relative_path{};
    std::optional<unsigned> times{};
    bool after_applying = false;
};

// The remote side: projects by key, each a map of relative path to bytes,
// "manifest.json" among them. Shared by every provider built over it, so a
// test can build one provider per operation the way the application does,
// and look at what they did. Thread-safe.
class InMemoryStore {
public:
    // Seeds and inspects the store directly, bypassing providers and the log.
    void put(std::string_view project_key, std::string_view relative_path, std::string bytes);
    void erase(std::string_view project_key, std::string_view relative_path);
    Result<void> put_manifest(std::string_view project_key, const CloudManifest& manifest);
    std::optional<std::string> get(std::string_view project_key, std::string_view relative_path) const;
    // Key -> (path -> bytes), normalized keys and paths.
    std::map<std::string, std::map<std::string, std::string>> contents() const;
    // Counts the batches that changed something; a batch's new remote version is "mem-rev-<revision>".
    std::uint64_t revision() const;

    void script_failure(ScriptedFailure failure);
    void clear_failures();


    std::vector<ProviderRequest> requests() const;
    std::vector<ProviderOperation> operations() const;
    void clear_requests();

private:
    friend class InMemoryProvider;

    void record(ProviderRequest request);
    // The scripted failure for this call, if one is due (and counts it down).
    std::optional<AppError> take_failure(ProviderOperation operation,
                                         std::optional<std::string_view> relative_path = std::nullopt,
                                         bool after_applying = false);
    // The same, for a caller that holds the store's lock.
    std::optional<AppError> take_failure_locked(ProviderOperation operation,
                                                std::optional<std::string_view> relative_path, bool after_applying);


    mutable std::mutex mutex_;
    std::map<std::string, std::map<std::string, std::string>> projects_;
    std::uint64_t revision_ = 0;
    std::vector<ScriptedFailure> failures_;
    std::vector<ProviderRequest> requests_;
};

// A StorageProvider over an InMemoryStore. It stands in for a provider type:
// its capabilities and its not-connected error are that type's. Keys and
// paths are checked like the real providers check them; deleting an absent
// resource counts as applied; every non-empty batch yields a new revision.
// Manifest versions are the SHA-256 of the stored manifest bytes; a batch
// whose manifest upsert expects another version is refused as a whole, and
// so is one that would write over listed bytes other than the writer read.
// Batches land whole under the store's lock, so a read takes listed bytes
// that are not the listed version in at once as a change made in the store.
class InMemoryProvider final : public StorageProvider {
public:
    explicit InMemoryProvider(std::shared_ptr<InMemoryStore> store, ProviderType stands_for = ProviderType::GitHub);

    bool is_connected() const { return connected_; }
    InMemoryStore& store() const { return *store_; }

    ProviderCapabilities capabilities() const override;
    Result<void> connect() override;
    Result<void> disconnect() override;
    Result<ConnectionHealth> health_check() override;
    Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) override;
    Result<VersionedManifest> read_versioned_manifest(std::string_view project_key) override;
    Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) override;
    Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
    Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                             const std::vector<ResourceChange>& changes) override;
    Result<void> delete_resources(std::string_view project_key,
                                  const std::vector<std::string>& relative_paths) override;
    // The contract defaults, logged and open to scripted failures.
    Result<bool> is_initialized() override;
    Result<void> initialize() override;
    Result<std::vector<std::string>> discover_projects() override;

private:
    // Logs the call, then answers a due scripted failure or the not-connected error.
    Result<void> begin(ProviderRequest request, bool needs_connection = true);
    // The manifest with the changes made in the store taken in, remembered as this provider's last read.
    Result<VersionedManifest> read_now(std::string_view project_key);
    // The manifest file as stored; the caller holds the store's lock.
    Result<VersionedManifest> manifest_locked(const std::string& key) const;
    // A conditional batch writes over a listed file only while it holds what the writer read there.
    Result<void> check_written_over(const std::string& key, const std::string& expected,
                                    const std::vector<ResourceChange>& changes,
                                    const std::vector<std::string>& paths) const;

    std::shared_ptr<InMemoryStore> store_;
    ProviderType stands_for_;
    bool connected_ = false;
    std::map<std::string, VersionedManifest> last_reads_;
};

}  // namespace quillset::testing
