/*
 * Keeps the queue of local changes in the `pending_changes` table and merges each new event for a
 * path into the pending row already there. Every read goes through the shared column list and
 * `map_row`, which picks columns by position, so the list and the indices must change together.
 * `enqueue_pending_change` sits on top: it looks up the pending row, then inserts, rewrites, drops
 * or keeps it with the repository's methods and the two private helpers. The lookup and the write
 * are separate statements, so nothing else may touch the path's rows between them. Failures travel
 * up as `Result` errors.
 */
#include "core/storage/repository/pending_queue_repo.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "core/domain/record_rules.hpp"
#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_PENDING_CHANGES \
    "SELECT id, project_id, relative_path, change_type, content_hash, detected_at, " \
    "retry_count, status FROM pending_changes "

namespace quillset {

namespace {

// Clamps instead of truncating: a count of 4294967296 gives 4294967295, where a bare cast would
// wrap to 0 and look as if no row had been touched.
std::uint32_t saturate_u32(std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(count, std::numeric_limits<std::uint32_t>::max()));
}

// Changes the type, hash and time of a row; its id, retry count and status stay.
Result<std::optional<PendingChange>> rewrite(sqlite::Connection& connection, PendingChange row, ChangeType type,
                                             const std::optional<std::string>& hash, Timestamp now) {
    // The row in memory changes only after the statement succeeds. The caller can then get the row
    // as stored without a second read.
    auto done = connection.run(
        "UPDATE pending_changes SET change_type = ?1, content_hash = ?2, detected_at = ?3 WHERE id = ?4",
        to_text(type), hash, format_rfc3339(now), row.id);
    if (!done) return fail(std::move(done.error()));
    row.change_type = type;
    row.content_hash = hash;
    row.detected_at = now;
    return std::optional<PendingChange>(std::move(row));
}

// Only an error counts as failure; whether a row was really deleted is ignored, since either way
// the path's row is gone. The empty optional is how the enqueue reports that no pending row
// remains.
Result<std::optional<PendingChange>> drop(sqlite::Connection& connection, const PendingChange& row) {
    auto done = PendingQueueRepository::delete_by_id(connection, row.id);
    if (!done) return fail(std::move(done.error()));
    return std::optional<PendingChange>();
}

}  // namespace

// The error quotes the folded text, not the input: " Rename " is refused as 'rename'.
Result<ChangeType> parse_change_type(std::string_view text) {
    const std::string folded = record_rules::folded(text);
    if (folded == "create") return ChangeType::Create;
    if (folded == "modify") return ChangeType::Modify;
    if (folded == "delete") return ChangeType::Delete;
    return fail(AppError::validation(fmt::format("Invalid change type: '{}'", folded)));
}

Result<PendingStatus> parse_pending_status(std::string_view text) {
    const std::string folded = record_rules::folded(text);
    if (folded == "pending") return PendingStatus::Pending;
    if (folded == "processing") return PendingStatus::Processing;
    if (folded == "failed") return PendingStatus::Failed;
    return fail(AppError::validation(fmt::format("Invalid pending status: '{}'", folded)));
}

// Unknown kinds are replaced one by one, so a row with type 'rename' and status 'queued' reads as
// Modify and Pending. The SQL filters compare the stored text instead, so that same row appears in
// `list_for_project` but not in `list_pending` or `count_pending`.
Result<PendingChange> PendingQueueRepository::map_row(const sqlite::Row& row) {
    RowReader read(row);
    PendingChange change{
        .id = read.text(0),
        .project_id = read.text(1),
        .relative_path = read.text(2),
        .change_type = parse_change_type(read.text(3)).value_or(ChangeType::Modify),
        .content_hash = read.optional_text(4),
        .detected_at = read.time_or_now(5),
        .retry_count = read.unsigned32(6),
        .status = parse_pending_status(read.text(7)).value_or(PendingStatus::Pending),
    };
    // Problems met in the strict columns surface here, which is why the change is built completely
    // first and only then handed out. A retry count of -1, for example, fails the read.
    return read.finish(std::move(change));
}

Result<std::vector<PendingChange>> PendingQueueRepository::list_pending(sqlite::Connection& connection,
                                                                       std::optional<std::string_view> project_id,
                                                                       std::uint32_t limit) {
    // Two statements keep the project filter out of the SQL when there is none, so the limit is ?2
    // in one and ?1 in the other. Times are sorted as stored text, so oldest first depends on all
    // rows using the uniform format that `format_rfc3339` writes.
    if (project_id) {
        return connection.query_all(
            SELECT_PENDING_CHANGES "WHERE project_id = ?1 AND status = 'pending' ORDER BY detected_at ASC LIMIT ?2",
            map_row, *project_id, limit);
    }
    return connection.query_all(
        SELECT_PENDING_CHANGES "WHERE status = 'pending' ORDER BY detected_at ASC LIMIT ?1",
        map_row, limit);
}

Result<std::int64_t> PendingQueueRepository::count_pending(sqlite::Connection& connection,
                                                           std::optional<std::string_view> project_id) {
    auto count = [](const sqlite::Row& row) { return row.integer(0); };
    auto counted = project_id
                       ? connection.query_first(
                             "SELECT COUNT(*) FROM pending_changes WHERE project_id = ?1 AND status = 'pending'",
                             count, *project_id)
                       : connection.query_first("SELECT COUNT(*) FROM pending_changes WHERE status = 'pending'", count);
    if (!counted) return fail(std::move(counted.error()));
    // COUNT(*) yields a row even for an empty table; the fallback only unwraps the optional that
    // `query_first` returns.
    return counted->value_or(0);
}

Result<std::vector<PendingChange>> PendingQueueRepository::list_for_project(sqlite::Connection& connection,
                                                                           std::string_view project_id) {
    return connection.query_all(
        SELECT_PENDING_CHANGES "WHERE project_id = ?1 ORDER BY detected_at ASC",
        map_row, project_id);
}

// Only an absent limit takes the default. An explicit 0 is passed on and gives an empty list.
Result<std::vector<PendingChange>> PendingQueueRepository::list_recent(sqlite::Connection& connection,
                                                                      std::optional<std::uint32_t> limit) {
    return connection.query_all(
        SELECT_PENDING_CHANGES "ORDER BY detected_at DESC LIMIT ?1",
        map_row, limit.value_or(kDefaultRecentLimit));
}

// There is no ORDER BY, so the choice is open if a path has several pending rows. The enqueue
// avoids that by looking here before it inserts; `insert` itself does not look.
Result<std::optional<PendingChange>> PendingQueueRepository::find_pending_for_path(sqlite::Connection& connection,
                                                                                  std::string_view project_id,
                                                                                  std::string_view relative_path) {
    return connection.query_first(
        SELECT_PENDING_CHANGES "WHERE project_id = ?1 AND relative_path = ?2 AND status = 'pending' LIMIT 1",
        map_row, project_id, relative_path);
}

Result<void> PendingQueueRepository::insert(sqlite::Connection& connection, const PendingChange& change) {
    // Validation runs before any SQL, so a bad path such as "../outside" comes back as the
    // validation's own error and not as a database error.
    if (auto valid = change.validate(); !valid) return valid;
    return connection.run(
        "INSERT INTO pending_changes (id, project_id, relative_path, change_type, content_hash, detected_at, "
        "retry_count, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
        change.id, change.project_id, change.relative_path, to_text(change.change_type), change.content_hash,
        format_rfc3339(change.detected_at), change.retry_count, to_text(change.status));
}

// An unknown id is not an error; the answer is then false.
Result<bool> PendingQueueRepository::delete_by_id(sqlite::Connection& connection, std::string_view id) {
    return connection.execute_any("DELETE FROM pending_changes WHERE id = ?1", id);
}

Result<bool> PendingQueueRepository::delete_for_path(sqlite::Connection& connection, std::string_view project_id,
                                                     std::string_view relative_path) {
    return connection.execute_any("DELETE FROM pending_changes WHERE project_id = ?1 AND relative_path = ?2",
                                  project_id, relative_path);
}

Result<std::uint32_t> PendingQueueRepository::delete_for_project(sqlite::Connection& connection,
                                                                 std::string_view project_id) {
    auto deleted = connection.execute("DELETE FROM pending_changes WHERE project_id = ?1", project_id);
    if (!deleted) return fail(std::move(deleted.error()));
    return saturate_u32(*deleted);
}

// The addition happens inside the statement, so no count has to be read first. The answer is the
// number of rows changed, not the new retry count: calling it twice for a project with one row
// answers 1 both times while that row reaches 2.
Result<std::uint32_t> PendingQueueRepository::increment_retry_count(sqlite::Connection& connection,
                                                                    std::string_view project_id) {
    auto changed =
        connection.execute("UPDATE pending_changes SET retry_count = retry_count + 1 WHERE project_id = ?1", project_id);
    if (!changed) return fail(std::move(changed.error()));
    return saturate_u32(*changed);
}

// Only a row with status 'pending' is merged into. A failed or processing row for the same path is
// left alone, and the change gets a new row with its own id beside it.
Result<std::optional<PendingChange>> enqueue_pending_change(sqlite::Connection& connection,
                                                            std::string_view project_id,
                                                            std::string_view relative_path, ChangeType change_type,
                                                            const std::optional<std::string>& content_hash,
                                                            const std::optional<std::string>& base_hash,
                                                            const Clock& clock) {
    auto pending = PendingQueueRepository::find_pending_for_path(connection, project_id, relative_path);
    if (!pending) return fail(std::move(pending.error()));

    // Both hashes must be present before they are compared. Two empty optionals compare equal, so
    // without those checks deleting a path that has no base would count as being back at the base.
    const bool is_delete = change_type == ChangeType::Delete;
    // Byte for byte: letter case counts.
    const bool back_to_base = content_hash && base_hash && *content_hash == *base_hash;

    if (!pending->has_value()) {
        // Nothing differs from the base, so nothing is queued. A delete is excluded because it
        // must be queued whatever hash comes with it.
        if (!is_delete && back_to_base) return std::optional<PendingChange>();
        auto change = PendingChange::create(project_id, relative_path, change_type, content_hash, clock);
        if (!change) return fail(std::move(change.error()));
        if (auto inserted = PendingQueueRepository::insert(connection, *change); !inserted) {
            return fail(std::move(inserted.error()));
        }
        return std::optional<PendingChange>(std::move(*change));
    }

    // The row's type says what changed relative to the base, not what the last event was.
    PendingChange row = std::move(**pending);
    switch (row.change_type) {
        case ChangeType::Create:
            // A pending create stays a create even when the content equals the base;
            // `back_to_base` is not consulted here.
            if (!is_delete) return rewrite(connection, std::move(row), ChangeType::Create, content_hash, clock.now());
            // A base hash means the path was synchronized before, so its removal still has to be
            // recorded. Without one, the create and the delete cancel out and the row goes.
            if (base_hash) return rewrite(connection, std::move(row), ChangeType::Delete, std::nullopt, clock.now());
            return drop(connection, row);
        case ChangeType::Modify:
            if (is_delete) return rewrite(connection, std::move(row), ChangeType::Delete, std::nullopt, clock.now());
            if (back_to_base) return drop(connection, row);
            return rewrite(connection, std::move(row), ChangeType::Modify, content_hash, clock.now());
        case ChangeType::Delete:
            // Nothing is written for a repeated delete, so the row keeps the time of the first
            // one.
            if (is_delete) return std::optional<PendingChange>(std::move(row));
            if (back_to_base) return drop(connection, row);
            // The file exists again with other content. With base "aaa" and new content "bbb" the
            // row becomes Modify with "bbb"; with no base there is nothing to modify, so it
            // becomes Create.
            return rewrite(connection, std::move(row), base_hash ? ChangeType::Modify : ChangeType::Create,
                           content_hash, clock.now());
    }
    // Each case above returns, so this is reached only by a value outside the three enumerators;
    // the row is then answered unchanged.
    return std::optional<PendingChange>(std::move(row));
}

}  // namespace quillset

#undef SELECT_PENDING_CHANGES
