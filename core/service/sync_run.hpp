#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/local_write_hooks.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// One synchronization of a project in both directions: connect, read the
// manifest, plan against the stored base, then halt on conflicts, halt for
// review of incoming changes, find nothing to do, or carry the plan out.
// Records its own activities; emits no events. The caller holds the
// project's sync guard. Blocking: run it on a worker thread. `local_writes`
// reach its writes into the project (tests stop them there).
Result<SyncResult> run_project_sync(const CoreServiceContainer& container, const Project& project,
                                    StorageProvider& provider, const LocalWriteHooks& local_writes = {});

// One manifest probe of remote workspace discovery: the key and what reading its manifest gave.
std::pair<std::string, Result<std::optional<CloudManifest>>> probe_remote_manifest(StorageProvider& provider,
                                                                                   std::string_view project_key);

}  // namespace quillset
