#pragma once

#include <optional>
#include <string>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"
#include "core/service/core_service_container.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/sync/sync_plan.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// What a run has fixed by the time it carries its plan out.
struct SyncExecution {
    const CoreServiceContainer& container;
    const Project& project;
    StorageProvider& provider;
    std::string local_root;
    std::string key;
    const std::optional<CloudManifest>& manifest;  // as read at the start
    std::optional<std::string> base_remote_version;
};

// Carries out a plan without conflicts that is not held for review:
// downloads and local deletions (apply_to_local only), then the uploads and
// remote deletions as one batch with the updated manifest last, then the new
// bases, the cleared queue rows and a success activity.
Result<SyncResult> execute_sync_plan(const SyncExecution& run, const SyncPlan& plan);

}  // namespace quillset
