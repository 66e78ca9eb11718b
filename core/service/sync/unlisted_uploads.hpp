#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/repository/unlisted_upload_repo.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/sync_plan.hpp"

// Bytes this device's batches may have left in the store that no manifest
// lists: a batch cut off after its uploads and before its manifest, or one
// whose upload landed on a path another device deleted meanwhile. Remembered
// before each batch goes out and forgotten once the batch is committed; a
// later sync takes back what is still left and still holds the bytes sent.
namespace quillset::unlisted_uploads {

// Remembers the uploads of a batch about to go out (write-ahead).
Result<void> remember(const CoreServiceContainer& container, const Project& project,
                      const std::vector<UnlistedUpload>& uploads);

// Gives each change of the batch the bytes this device recorded leaving at
// its path: a store that guards unlisted bytes lets the change replace them.
// `take_back` leaves those paths to the batch on the same record.
Result<void> mark_own(const CoreServiceContainer& container, const Project& project,
                      std::vector<ResourceChange>& batch);

// Inside the transaction that settles a committed batch: the manifest lists
// its uploads' paths now, and its deletions removed what this device left at theirs.
Result<void> forget_listed(sqlite::Connection& connection, const Project& project,
                           const std::vector<std::string>& relative_paths);

// The same after a batch committed outside a sync's settlement; a failure is logged.
void forget_committed(const CoreServiceContainer& container, const Project& project,
                      const std::vector<std::string>& relative_paths);

// Sends a batch settled outside a sync's own settlement: its uploads are
// remembered before it goes out and forgotten once it is committed.
Result<ChangeBatchOutcome> send_batch(const CoreServiceContainer& container, const Project& project,
                                      StorageProvider& provider, std::string_view key,
                                      const std::vector<ResourceChange>& batch);

enum class TakeBack : std::uint8_t {
    Untouched,      // nothing was sent to the store, or what was sent failed
    ManifestMoved,  // a batch went out (or found the manifest moved): read it again before planning
};

// Reviews the remembered uploads against the manifest just read and the plan
// made from it. A path listed with the bytes sent, or a file gone or holding
// other bytes, is forgotten; a path the plan uploads or deletes is left to
// that batch, which goes over these bytes as this device's own (`mark_own`). Bytes still ours are taken back in one batch that commits against
// the manifest read (so a device that listed the path meanwhile makes it fail
// instead): removed where no manifest lists the path, and where the manifest
// lists another version, that version put back from this device's copy.
// Failures are logged and the uploads kept for the next sync: this never
// fails a sync.
TakeBack take_back(const CoreServiceContainer& container, const Project& project, StorageProvider& provider,
                   std::string_view key, const VersionedManifest& manifest, const SyncPlan& plan);

}  // namespace quillset::unlisted_uploads
