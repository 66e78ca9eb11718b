#pragma once

#include <functional>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

using GuardedSyncWork = std::function<Result<SyncResult>(const Project&, StorageProvider&)>;

// Runs `work` on the project and a provider made for it while holding the
// project's sync guard. A guard held elsewhere answers the already_syncing
// result at once, with nothing resolved; a failed resolution is the error.
// The provider and then the guard are released before this returns.
Result<SyncResult> run_guarded_sync_operation(const CoreServiceContainer& container, std::string_view project_id,
                                              const GuardedSyncWork& work);

}  // namespace quillset
