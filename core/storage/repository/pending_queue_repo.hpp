#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Trim and lower-case, then "create", "modify" or "delete".
Result<ChangeType> parse_change_type(std::string_view text);
// Trim and lower-case, then "pending", "processing" or "failed".
Result<PendingStatus> parse_pending_status(std::string_view text);

// The queue of local changes in `pending_changes`. Several rows may exist for
// one path. The caller holds the database lock.
struct PendingQueueRepository {
    static constexpr std::uint32_t kDefaultRecentLimit = 100;

    // Pending rows only, oldest first; without a project, of every project.
    static Result<std::vector<PendingChange>> list_pending(sqlite::Connection& connection,
                                                           std::optional<std::string_view> project_id,
                                                           std::uint32_t limit);
    static Result<std::int64_t> count_pending(sqlite::Connection& connection,
                                              std::optional<std::string_view> project_id);
    // Every status, oldest first.
    static Result<std::vector<PendingChange>> list_for_project(sqlite::Connection& connection,
                                                               std::string_view project_id);
    // Every project and status, newest first; 100 rows when no limit is given.
    static Result<std::vector<PendingChange>> list_recent(sqlite::Connection& connection,
                                                          std::optional<std::uint32_t> limit);
    static Result<std::optional<PendingChange>> find_pending_for_path(sqlite::Connection& connection,
                                                                      std::string_view project_id,
                                                                      std::string_view relative_path);
    static Result<void> insert(sqlite::Connection& connection, const PendingChange& change);
    static Result<bool> delete_by_id(sqlite::Connection& connection, std::string_view id);
    // Every status.
    static Result<bool> delete_for_path(sqlite::Connection& connection, std::string_view project_id,
                                        std::string_view relative_path);
    static Result<std::uint32_t> delete_for_project(sqlite::Connection& connection, std::string_view project_id);
    // Every row of the project, every status.
    static Result<std::uint32_t> increment_retry_count(sqlite::Connection& connection, std::string_view project_id);

    // Kinds fall back (modify, pending); identities and the retry count are strict.
    static Result<PendingChange> map_row(const sqlite::Row& row);
};

// Folds a newly detected change of a path into that path's one pending row,
// measured against the path's synchronized base: content edited back to the
// base, or a file created and deleted again before a sync, leaves no row.
// `content_hash` is the new content's hash (absent for a delete), `base_hash`
// the path's last synchronized hash. Answers the pending row as it now stands.
Result<std::optional<PendingChange>> enqueue_pending_change(sqlite::Connection& connection,
                                                            std::string_view project_id,
                                                            std::string_view relative_path, ChangeType change_type,
                                                            const std::optional<std::string>& content_hash,
                                                            const std::optional<std::string>& base_hash,
                                                            const Clock& clock = SystemClock::instance());

}  // namespace quillset
