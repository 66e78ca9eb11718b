#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/local_write_hooks.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// Applies incoming remote changes held for review to the project folder:
// plans again against the cloud, refuses while the plan has conflicts, and
// writes the selected downloads and removes the selected local deletions
// (all of them when `relative_paths` is absent), then stores their rows and
// a success activity. A write that had to keep another writer's file beside
// its path makes it a failure, answered and recorded, that says where. Only
// reads from the provider. The caller holds the project's sync guard.
// Blocking: run it on a worker thread. `local_writes` reach its writes.
Result<SyncResult> apply_remote_preview(const CoreServiceContainer& container, const Project& project,
                                        StorageProvider& provider,
                                        const std::optional<std::vector<std::string>>& relative_paths,
                                        const LocalWriteHooks& local_writes = {});

}  // namespace quillset
