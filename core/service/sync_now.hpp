#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/service/core_service_container.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// "Sync Now": the one named project, or every project one after the other in
// creation order. With a project named, its run's error is the answer. For all
// projects, a run that fails adds nothing (it has reported itself through its
// syncError event) and the next project still runs; only a failure to list the
// projects is an error. Blocking: run it on a worker thread.
Result<std::vector<SyncResult>> sync_now(const CoreServiceContainer& container,
                                         std::optional<std::string_view> project_id);

}  // namespace quillset
