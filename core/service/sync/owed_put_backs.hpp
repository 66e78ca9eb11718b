#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/owed_put_back.hpp"
#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/storage/sqlite.hpp"

// Put-backs this device owes: a committed batch of its own found another
// device's bytes where its manifest lists its own, and putting its own back
// failed. Until they are put back, the store holds bytes its manifest does
// not list, and another device can review nothing at those paths. Kept in the
// database, so a restart keeps them, until a sync puts them back or finds the
// path moved on past that manifest.
namespace quillset::owed_put_backs {

// Right after a batch committed, before anything else can fail: keeps what
// its outcome owes, in a transaction of its own. Answers the put-back's
// error when one is owed (the batch is committed, and still a failure).
std::optional<AppError> keep_owed(const CoreServiceContainer& container, const Project& project,
                                  const ChangeBatchOutcome& outcome);

// Inside the transaction that settles a committed sync batch: its manifest
// moved the paths it pushed or deleted on, so nothing earlier is owed there,
// save what the batch itself owes (`owed`).
Result<void> forget_moved_on(sqlite::Connection& connection, const Project& project,
                             const std::vector<std::string>& moved_on, const std::vector<OwedPutBack>& owed);

// First of every sync of the project: each put-back owed, from this device's
// copy while its file still holds the owed bytes, and forgotten once settled.
// One whose bytes this device no longer holds waits (the sync carries the
// file's new state, which moves the path on). The first that fails ends the
// sync, its failure recorded; what is still owed stays for the next one.
Result<void> settle(const CoreServiceContainer& container, const Project& project, StorageProvider& provider,
                    std::string_view key);

// After a manifest read: a put-back still owed at a path the read took in as
// a change made in the store (its time to be made has passed) is owed no
// more, and the path's base is forgotten, so this device's copy, the version
// its manifest listed, meets the store's bytes as a conflict instead of
// giving way to them. A failure is logged; the put-back stays owed. True
// when a base was forgotten.
bool give_up_taken_in(const CoreServiceContainer& container, const Project& project, const VersionedManifest& read);

}  // namespace quillset::owed_put_backs
