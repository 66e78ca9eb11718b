#pragma once

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"
#include "core/sync/sync_plan.hpp"

// The incoming changes a halted sync holds back for the user's review, kept
// until they are settled: a sync of the project that completes settles them
// all, taking a change in (a preview apply, a reconciliation answer) its own
// path; nothing else does, copies, ingests, rebuilds and clearing the history
// included. The caller holds the database lock.
namespace quillset::standing_reviews {

// The plan's downloads and local deletions become the project's review,
// replacing the one that stood. Under app_preview_only nothing waits for the
// user, so the project's review is settled instead. Run it inside a transaction.
Result<void> hold(sqlite::Connection& connection, const Project& project, const SyncPlan& plan, Timestamp held_at);

}  // namespace quillset::standing_reviews
