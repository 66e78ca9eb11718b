#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The sync history in `sync_activities`. The caller holds the database lock.
struct SyncActivityRepository {
    static Result<void> insert(sqlite::Connection& connection, const SyncActivity& activity);
    // Newest first, every project, also activities whose project was deleted.
    static Result<std::vector<SyncActivity>> list_recent(sqlite::Connection& connection, std::uint32_t limit);
    // Newest first.
    static Result<std::vector<SyncActivity>> list_for_project(sqlite::Connection& connection,
                                                              std::string_view project_id, std::uint32_t limit);
    // Without a project: every activity. Answers the number deleted.
    static Result<std::uint64_t> clear(sqlite::Connection& connection, std::optional<std::string_view> project_id);
};

}  // namespace quillset
