#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/platform/credential_store.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"
#include "core/provider/manifest_memory.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// Per project key, the revision the provider's last successful batch
// produced. Each lock is held for one lookup, insertion or clearing, never
// across a request.
class RevisionTokens {
public:
    std::optional<std::string> find(std::string_view project_key) const;
    void set(std::string project_key, std::string revision);
    void clear();

private:
    mutable std::shared_mutex mutex_;
    std::map<std::string, std::string, std::less<>> tokens_;
};

// The storage provider over the application's Dropbox app folder: each
// project under "/projects/<key>" (or "/<root>/projects/<key>" for another
// root folder), every batch a sequence of single-file uploads and deletes in
// list order. Built per operation on a "dropbox" connection.
//
// It never keeps an access token: every operation reads it from the
// credential store again. `connect` proves it works, renewing it once with
// the stored refresh token when Dropbox says it expired (and only then).
//
// An expected version is accepted when it is the file's own current rev or
// the current rev of the project's "manifest.json" (the revision a batch
// reports is the rev of its last upload, the manifest in a sync run). An
// accepted upload of an existing file goes in "update" mode, so Dropbox
// itself refuses it when the file moves on after the check.
//
// A batch that commits against a manifest version writes its other files
// only over what that manifest lists for them (by content hash), its own
// bytes, bytes this device's earlier batches left there unlisted (the
// change's `own_unlisted_hashes`), or abandoned bytes: left before that
// manifest was written, or long enough ago by Dropbox's clock that no batch
// can still be under way. Bytes another device's batch wrote since are never
// written over: the batch is stale, naming the path. A refused batch removes
// the files it created. A batch whose first bytes are older than half the
// hold when it reaches its manifest confirms each file it wrote first, so its
// manifest never lists bytes another device has since written over; one
// whose manifest landed that late looks again after it and puts back its
// listed bytes where bytes written before the manifest replaced them; a
// put-back that fails is answered as owed (`ChangeBatchOutcome`), and
// `put_back` settles it later.
class DropboxProvider final : public StorageProvider {
public:
    static constexpr std::string_view kDefaultRoot = "/Apps/Quillset";
    // How long bytes another writer left at a path no manifest lists hold off
    // this device's batches, by Dropbox's clock: long enough for a batch under
    // way to reach its manifest, retries and their waits included; short
    // enough that a device cut off for good stops the others only for a while.
    // A batch writes its manifest, and leaves it, unconfirmed only within the first half.
    static constexpr std::chrono::minutes kUnlistedBytesHold{10};

    // Stores the values; sends nothing and cannot fail. A blank destination means `kDefaultRoot`.
    static DropboxProvider create(DropboxClient client, std::string connection_id,
                                  const std::optional<std::string>& destination_path,
                                  std::optional<std::string> account_name,
                                  std::shared_ptr<const CredentialStore> credential_store);

    // Where the expiry of refreshed credentials is read from; the system's by default.
    void use_clock(const Clock& clock) { clock_ = &clock; }

    const std::string& connection_id() const { return connection_id_; }
    const std::string& root_path() const { return root_path_; }
    const std::optional<std::string>& account_name() const { return account_name_; }
    bool is_connected() const { return connected_; }
    // The revision the last successful batch of the project produced.
    std::optional<std::string> cached_revision(std::string_view project_key) const {
        return revision_tokens_->find(project_key);
    }

    ProviderCapabilities capabilities() const override;
    Result<void> connect() override;
    Result<void> disconnect() override;
    // Never fails: every failure is a state.
    Result<ConnectionHealth> health_check() override;
    Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) override;
    // Versioned by the manifest file's Dropbox rev, the one its batches compare.
    Result<VersionedManifest> read_versioned_manifest(std::string_view project_key) override;
    Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) override;
    Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) override;
    Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                             const std::vector<ResourceChange>& changes) override;
    Result<void> delete_resources(std::string_view project_key,
                                  const std::vector<std::string>& relative_paths) override;
    Result<bool> put_back(std::string_view project_key, const OwedPutBack& owed,
                          const std::optional<std::string>& bytes) override;

    // The changes in list order, each checked against its expected version
    // first; the first failure ends the batch, and what was done stays done.
    // `read`, when it is the manifest's version the batch commits against,
    // is what the writer planned from, changes made in the store taken in.
    Result<ChangeBatchOutcome> execute_batch(std::string_view access_token, std::string_view project_key,
                                             const std::vector<ResourceChange>& changes,
                                             const VersionedManifest* read = nullptr) const;
    // Manifests read and written are kept there by their rev.
    void use_manifest_memory(std::shared_ptr<ManifestMemory> memory) { memory_ = std::move(memory); }

private:
    DropboxProvider(DropboxClient client, std::string connection_id, std::string root_path,
                    std::optional<std::string> account_name, std::shared_ptr<const CredentialStore> credential_store);

    // The opening of every store operation: connected, then the token read.
    Result<std::string> open() const;
    // Where the manifest memory keeps the project's manifest.
    std::string manifest_memory_key(std::string_view project_key) const;
    // The manifest, its listed files looked at in the folder's listing.
    Result<VersionedManifest> read_and_look(std::string_view token, std::string_view project_key) const;

    DropboxClient client_;
    std::string connection_id_;
    std::string root_path_;
    std::optional<std::string> account_name_;
    std::shared_ptr<const CredentialStore> credential_store_;
    std::shared_ptr<RevisionTokens> revision_tokens_ = std::make_shared<RevisionTokens>();
    bool connected_ = false;
    const Clock* clock_ = &SystemClock::instance();
    std::shared_ptr<ManifestMemory> memory_;
    // What this provider's manifest reads answered last, by project key.
    std::map<std::string, VersionedManifest, std::less<>> last_reads_;
};

}  // namespace quillset
