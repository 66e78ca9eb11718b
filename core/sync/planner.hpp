#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/sync/snapshot_records.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset {

// Decides one path from its base, local and remote entries (each may be missing;
// an entry without a hash counts as missing). Uploads and remote deletions expect
// `base_remote_version`; downloads and base advances carry the remote entry's
// version, else `base_remote_version`. Never fails: a path that does not
// normalize is used as given.
PlannedAction plan_path_action(std::string_view relative_path, const SnapshotEntry* base, const SnapshotEntry* local,
                               const SnapshotEntry* remote, const std::optional<std::string>& base_remote_version);

// Plans every path of the three snapshots. Fails for an invalid project id, for a
// remote revision that moved since the base (STALE_REMOTE_ERROR) and for an entry
// path that does not normalize; never returns a partial plan.
Result<SyncPlan> plan_sync(const SyncPlanInput& input, const SyncPlannerOptions& options,
                           const Clock& clock = SystemClock::instance());

// Renames recognisable from the lists: a remote deletion whose base content is
// the content of exactly one new upload (a local move), then a local deletion whose
// base content is that of exactly one new download (a remote move).
std::vector<DetectedMove> detect_moves(const SyncPlan& plan);

// The counts and flags of a plan from its lists and unchanged count.
SyncPlanSummary summarize_plan(const SyncPlan& plan, const SyncPlannerOptions& options);

}  // namespace quillset
