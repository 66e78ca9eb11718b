#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/provider/provider_records.hpp"
#include "core/provider/store_edits.hpp"
#include "core/provider/store_looks.hpp"

namespace quillset {

// The one way the sync engine and the commands reach a store. A provider is
// built per command or sync run from one storage connection, connected, used
// by one task at a time and dropped; it may move between threads.
//
// A project lives in the store as one folder named by its project key (which
// may hold "/" and then nests folders): its resources under their relative
// paths and its manifest as "manifest.json". Resource contents are bytes held
// in std::string.
//
// Writers of a batch commit only against the manifest they planned from
// (optimistic concurrency): they read it with `read_versioned_manifest` and
// give its `version` as the `expected_version` of the batch's "manifest.json"
// upsert. A provider applies such a batch only while the project's manifest
// still has that version; otherwise it fails the whole call with
// `stale_manifest_error` before any change of the batch becomes visible
// through the manifest, and the writer settles nothing and plans again from
// a fresh read. A manifest upsert without an expected version is not checked.
// Where a batch is not applied atomically, its upserts go before the manifest
// and its deletions after it, so the store never lists a file it lacks.
//
// A listed file whose bytes in the store are not the version the manifest
// lists was written by another program (a web page, a file manager, the
// store's own app) or by a batch of some device that has not reached its
// manifest yet. Once no batch can still be under way (at once on a store
// whose batches land under a lock; on the others once the store's clock is
// past the provider's hold since the bytes and the manifest were written),
// a provider's manifest read takes those bytes in as a change made in the
// store (`fold_store_edits`: origin "direct_remote_edit") and names them in
// `store_edits`; until then it lists the file as the manifest file does and
// names it in `held`. Paths the manifest does not list are never taken in,
// and a listed file whose bytes are gone stays listed and is named in
// `missing`, so a device holding that version can put it back. What the store
// answered at the last look is kept through `keep_store_looks_in`, so a look
// at a store where nothing moved reads no file.
//
// A batch that commits against a manifest version writes over (or deletes)
// a listed file only while the store holds the version that manifest, as
// read, lists for it, bytes this device left there unlisted
// (`ResourceChange::own_unlisted_hashes`), or nothing; other bytes fail the
// batch as stale before anything of it is written where the store can tell
// so beforehand, and the writer plans again.
//
// Every operation but `capabilities` may block on the disk or the network.
// Operations a provider defines itself fail with its not-connected error
// before `connect` (see `provider_not_connected_error`), except `connect`,
// `disconnect` and `health_check`.
// A project's manifest with the version token a later batch names to commit against it.
struct VersionedManifest {
    std::optional<CloudManifest> manifest;
    std::string version;  // `kNoManifestVersion` when the project has no manifest
    // Listed files changed in the store by another program, taken into
    // `manifest` above; the manifest file does not list them yet.
    std::vector<StoreEdit> store_edits{};
    // Listed files whose store bytes may still be a batch under way: listed
    // above as the manifest file lists them.
    std::vector<HeldFile> held{};
    // Listed files the store holds no bytes for, as the look found it: listed
    // above as the manifest file lists them.
    std::vector<std::string> missing{};
};

// The version of a manifest that does not exist: a batch expecting it commits
// only while the project still has none.
inline constexpr std::string_view kNoManifestVersion = "none";

class StorageProvider {
public:
    virtual ~StorageProvider() = default;

    // The fixed row of the provider's type; no input or output.
    virtual ProviderCapabilities capabilities() const = 0;

    // Loads what the provider needs (credentials, folders) and marks it connected.
    virtual Result<void> connect() = 0;
    // Marks it not connected and forgets cached state; never fails.
    virtual Result<void> disconnect() = 0;
    // Reachability; the network providers answer without `connect`.
    virtual Result<ConnectionHealth> health_check() = 0;

    // None when the project has no "manifest.json"; a manifest that exists but
    // cannot be read or validated is an error.
    virtual Result<std::optional<CloudManifest>> read_manifest(std::string_view project_key) = 0;
    // The manifest with its version token, read in one go. Default: `read_manifest`,
    // versioned by content (`manifest_content_version`); a provider that keeps
    // versions of its own answers those and compares them on write.
    virtual Result<VersionedManifest> read_versioned_manifest(std::string_view project_key);
    // The same as one read-only value that may be shared: a provider that can
    // tell cheaply that the store still holds the manifest it read last answers
    // that value again, unparsed. Default: `read_versioned_manifest`.
    virtual Result<std::shared_ptr<const VersionedManifest>> read_shared_manifest(std::string_view project_key);
    // Validates the manifest and stores it as "manifest.json", replacing any earlier one.
    virtual Result<void> write_manifest(std::string_view project_key, const CloudManifest& manifest) = 0;
    // The whole content; NotFound when the resource is missing. No version comes with it.
    virtual Result<std::string> read_resource(std::string_view project_key, std::string_view relative_path) = 0;
    // Applies the batch in order. An empty batch touches nothing and answers
    // `ChangeBatchOutcome::empty()`. A failed change ends the call with its error.
    virtual Result<ChangeBatchOutcome> apply_changes(std::string_view project_key,
                                                     const std::vector<ResourceChange>& changes) = 0;
    // Whether `apply_changes` takes upserts from file sources: it then reads
    // each source while writing it, and fails the batch with
    // `stale_upload_error` when the file no longer holds the bytes its source
    // names. Default: false; such a provider is given bytes only.
    virtual bool reads_file_sources() const;
    // Settles a put-back a committed batch of this writer owes
    // (`ChangeBatchOutcome::owed_put_backs`); `bytes`, when given, hash to the
    // owed hash. True once nothing is owed: the store holds the listed bytes,
    // put back now or before, or the path moved on past the manifest that
    // listed them. False when it is not put back now: only the bytes could
    // settle it and none were given, or the time to put it back is over (the
    // manifest read then takes the store's bytes in, and the writer holds its
    // copy as an edit of its own). An error leaves it owed. Default: true,
    // for a store whose batches never owe one.
    virtual Result<bool> put_back(std::string_view project_key, const OwedPutBack& owed,
                                  const std::optional<std::string>& bytes);
    // Runs the paths as a batch of deletions without expected versions.
    virtual Result<void> delete_resources(std::string_view project_key,
                                          const std::vector<std::string>& relative_paths) = 0;

    // Whether the store is prepared for the application. Default: false.
    virtual Result<bool> is_initialized();
    // Prepares the store. Default: does nothing.
    virtual Result<void> initialize();
    // The keys of the projects that have a manifest in the store. Default: none.
    virtual Result<std::vector<std::string>> discover_projects();

    // Told before each pause the store asked for (a rate limit), with its
    // length, so a sync can show that it waits rather than hangs. Default: never told.
    using WaitListener = std::function<void(std::chrono::seconds wait)>;
    virtual void report_waits_to(WaitListener listener);

    // Where the provider keeps what the store answered at its last look at
    // each project. Without it every look starts afresh.
    virtual void keep_store_looks_in(std::shared_ptr<StoreLooks> looks);

protected:
    // The keeper given, or null.
    const std::shared_ptr<StoreLooks>& store_looks() const { return store_looks_; }

private:
    std::shared_ptr<StoreLooks> store_looks_;
};

// A version token of a manifest by its content: the SHA-256 of its JSON text,
// `kNoManifestVersion` for none.
std::string manifest_content_version(const std::optional<CloudManifest>& manifest);
// The same for the manifest file's bytes as stored, absent when there is no file.
std::string manifest_bytes_version(const std::optional<std::string>& bytes);

// The expected manifest version a batch carries on its "manifest.json" upsert, if any.
std::optional<std::string> expected_manifest_version(const std::vector<ResourceChange>& changes);

// STALE_REMOTE_ERROR "Remote manifest of '<key>' changed since it was read; nothing was committed".
AppError stale_manifest_error(std::string_view project_key);
// STALE_REMOTE_ERROR "Local file '<path>' changed since the sync read it; nothing was committed":
// the batch's manifest would list bytes the store does not hold, so the writer plans again.
AppError stale_upload_error(std::string_view relative_path);
// STALE_REMOTE_ERROR "'<path>' in the store changed since this sync read it; nothing was committed":
// another writer's bytes are there, which the batch would have written over unseen.
AppError store_file_changed_error(std::string_view relative_path);
// Whether a batch was refused because the manifest moved since it was read (by kind, never by text).
bool is_stale_remote(const AppError& error);

// "GitHub provider is not connected", "iCloud Drive provider is not connected", ...
AppError provider_not_connected_error(ProviderType type);

// The name of a project's folder in every store: its canonical identity, else its id.
std::string project_key(const Project& project);

}  // namespace quillset
