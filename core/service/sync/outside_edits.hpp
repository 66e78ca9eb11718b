#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/sync_steps.hpp"

// Files of a project that another program changed in the store (a file
// manager, the store's web page or app): the manifest read takes them in as
// changes made in the store, and a sync lists them in the store's manifest,
// so the store holds what its manifest lists again.
namespace quillset::outside_edits {

// The read as this device plans from it. A change made in the store whose
// bytes this device's own batch left there unlisted (cut off before its
// manifest) over the version the device last synced is the device's own
// upload, not another program's edit: its entry stays as the manifest lists
// it, for `unlisted_uploads::take_back` or the next batch to settle.
std::shared_ptr<const VersionedManifest> without_own(const CoreServiceContainer& container, const Project& project,
                                                     std::shared_ptr<const VersionedManifest> read);

// Writes the manifest as read, the changes made in the store taken in, as a
// batch of the manifest alone that commits against the version read. True
// when the store took it or the manifest moved meanwhile: the caller reads it
// again. A failure is logged; the sync plans from the read as it is.
bool list_in_manifest(const Project& project, StorageProvider& provider, std::string_view key,
                      const VersionedManifest& read);

// "'AGENTS.md' in the cloud holds bytes another device may still be writing;
// they are taken in within <n> minute(s)", one clause per file, joined by "; ".
std::string waiting_note(const std::vector<HeldFile>& held);

// The held file at the path, if it is one.
const HeldFile* held_at(const VersionedManifest& read, std::string_view relative_path);

// The listed files another program removed from the store that this device
// holds as listed and plans nothing else for: its copy goes back, the entry
// kept as listed, so the store holds what its manifest lists again. A path
// another device's batch may still be writing waits until it is not.
std::vector<std::string> to_put_back(const VersionedManifest& read, const sync_steps::ProjectPlan& planned);

}  // namespace quillset::outside_edits
