#pragma once

#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/sync_state.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Remembered answers to incoming remote changes in `reconciliation_decisions`,
// one per project and path. The caller holds the database lock.
struct ReconciliationDecisionRepository {
    // Keyed on (project, path): an existing row keeps its id and created_at.
    static Result<void> upsert(sqlite::Connection& connection, const ReconciliationDecision& decision);
    // True when a row was deleted.
    static Result<bool> remove(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view relative_path);
    // Ordered by path. A stored decision type that is not one of the five exact
    // texts fails the whole list.
    static Result<std::vector<ReconciliationDecision>> list_for_project(sqlite::Connection& connection,
                                                                        std::string_view project_id);
    static Result<std::vector<ReconciliationDecision>> list_active_for_project(sqlite::Connection& connection,
                                                                               std::string_view project_id);
};

}  // namespace quillset
