#include "core/service/guarded_sync.hpp"

namespace quillset {

Result<SyncResult> run_guarded_sync_operation(const CoreServiceContainer& container, std::string_view project_id,
                                              const GuardedSyncWork& work) {
    auto guard = container.try_begin_sync(project_id);
    if (!guard) return SyncResult::already_syncing(project_id);
    auto resolved = container.resolve_project_provider(project_id);
    if (!resolved) return fail(std::move(resolved.error()));
    return work(resolved->project, *resolved->provider);
}

}  // namespace quillset
