/*
 * Stores one decision per project and path and reads the decisions back as records. Writes are
 * validated and then go through a single upsert statement; both list calls share one column list
 * and one row mapper, whose indexes depend on that column order. The mapper is strict about the
 * decision type, so one unreadable answer fails the list instead of being replaced by a guess.
 */
#include "core/storage/repository/reconciliation_decision_repo.hpp"

#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_DECISIONS \
    "SELECT id, project_id, storage_connection_id, remote_destination, relative_path, " \
    "decision_type, base_hash, local_hash, remote_hash, remote_version_id, created_at, " \
    "updated_at, is_active FROM reconciliation_decisions "

namespace quillset {

namespace {

// No default here: acting on a guessed answer could delete files.
ReconciliationDecisionType read_decision_type(RowReader& read, int index) {
    // A column that is not text has already recorded its failure in the reader by the time the
    // parser sees the placeholder, and that first failure is the one finish reports.
    auto type = parse_reconciliation_decision_type(read.text(index));
    if (type) return *type;
    read.refuse_text(index, type.error());  // no-op when the column was not text
    // Placeholder to complete the record. The reader holds an error on this path, so finish drops
    // the record and the value never reaches a caller.
    return ReconciliationDecisionType::KeepRemoteOnly;
}

// Members of a braced initializer are evaluated in order, so with several bad columns the error
// names the one with the lowest index. A column added to SELECT_DECISIONS needs the matching index
// here.
Result<ReconciliationDecision> map_decision(const sqlite::Row& row) {
    RowReader read(row);
    ReconciliationDecision decision{
        .id = read.text(0),
        .project_id = read.text(1),
        .storage_connection_id = read.optional_text(2),
        .remote_destination = read.optional_text(3),
        .relative_path = read.text(4),
        .decision_type = read_decision_type(read, 5),
        .base_hash = read.optional_text(6),
        .local_hash = read.optional_text(7),
        .remote_hash = read.optional_text(8),
        .remote_version_id = read.optional_text(9),
        .created_at = read.time_or_now(10),
        .updated_at = read.time_or_now(11),
        .is_active = read.flag(12),
    };
    return read.finish(std::move(decision));
}

}  // namespace

// Validates first, so an invalid decision leaves the table untouched. If a row with id A holds the
// project's path and decision B arrives for the same path, the row keeps id A and its created_at
// and takes B's type, hashes, connection, updated_at and active flag. The id in the caller's
// record may therefore differ from the stored one.
Result<void> ReconciliationDecisionRepository::upsert(sqlite::Connection& connection,
                                                      const ReconciliationDecision& decision) {
    if (auto valid = decision.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO reconciliation_decisions (id, project_id, storage_connection_id, remote_destination, "
        "relative_path, decision_type, base_hash, local_hash, remote_hash, remote_version_id, created_at, "
        "updated_at, is_active) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
        "ON CONFLICT(project_id, relative_path) DO UPDATE SET "
        "storage_connection_id = excluded.storage_connection_id, remote_destination = excluded.remote_destination, "
        "decision_type = excluded.decision_type, base_hash = excluded.base_hash, local_hash = excluded.local_hash, "
        "remote_hash = excluded.remote_hash, remote_version_id = excluded.remote_version_id, "
        "updated_at = excluded.updated_at, is_active = excluded.is_active",
        decision.id, decision.project_id, decision.storage_connection_id, decision.remote_destination,
        decision.relative_path, to_text(decision.decision_type), decision.base_hash, decision.local_hash,
        decision.remote_hash, decision.remote_version_id, format_rfc3339(decision.created_at),
        format_rfc3339(decision.updated_at), decision.is_active);
}

// Deletes by project and path, not by decision id, since an upsert may have kept an older id. No
// matching row gives false, not an error.
Result<bool> ReconciliationDecisionRepository::remove(sqlite::Connection& connection, std::string_view project_id,
                                                      std::string_view relative_path) {
    return connection.execute_any("DELETE FROM reconciliation_decisions WHERE project_id = ?1 AND relative_path = ?2",
                                  project_id, relative_path);
}

Result<std::vector<ReconciliationDecision>> ReconciliationDecisionRepository::list_for_project(
    sqlite::Connection& connection, std::string_view project_id) {
    return connection.query_all(
        SELECT_DECISIONS "WHERE project_id = ?1 ORDER BY relative_path ASC",
        map_decision, project_id);
}

// Inactive rows are filtered out in SQL before mapping, so a damaged inactive row fails
// list_for_project but not this call.
Result<std::vector<ReconciliationDecision>> ReconciliationDecisionRepository::list_active_for_project(
    sqlite::Connection& connection, std::string_view project_id) {
    return connection.query_all(
        SELECT_DECISIONS "WHERE project_id = ?1 AND is_active = 1 ORDER BY relative_path ASC",
        map_decision, project_id);
}

}  // namespace quillset

#undef SELECT_DECISIONS
