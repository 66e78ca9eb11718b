#pragma once

#include <optional>
#include <string>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/local_write_hooks.hpp"
#include "core/service/sync_steps.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// What a run has fixed by the time it carries its plan out.
struct SyncExecution {
    const CoreServiceContainer& container;
    const Project& project;
    StorageProvider& provider;
    std::string local_root;
    std::string key;
    const VersionedManifest& manifest;  // as read at the start of this attempt
    std::optional<std::string> base_remote_version;
    const LocalWriteHooks& local_writes;
};

// Carries out a plan without conflicts that is not held for review. The
// downloads are read and checked against the manifest's hashes first; then
// the uploads, the updated manifest (expecting the version read) and the
// remote deletions go out as one batch; only once the store took it are the
// downloads written and the local deletions made (apply_to_local only), each
// only while the local file is still what the plan saw; then the new bases
// and the cleared queue rows settle in one transaction, and a success
// activity is recorded. A download that had to keep another writer's file
// beside its path settles as what is there and fails the run, naming that
// file. A stale batch (`is_stale_remote`) changes nothing here and records
// nothing: the caller plans again.
Result<SyncResult> execute_sync_plan(const SyncExecution& run, const sync_steps::ProjectPlan& planned);

}  // namespace quillset
