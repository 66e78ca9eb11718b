/*
 * Stores the storage connections and keeps at most one of them active as they are written. Writing
 * an active connection first switches the others off, then moves projects over to it, then writes
 * the row itself. The order matters, because the move recognises its projects by the inactive flag
 * of the connection they point at. Save is the entry that wraps lookup and write in one
 * transaction; insert and update open none of their own.
 */
#include "core/storage/repository/storage_connection_repo.hpp"

#include "core/domain/validation.hpp"
#include "core/storage/repository/row_reader.hpp"

// The columns of every read, in the order the row mapper reads them.
#define SELECT_STORAGE_CONNECTIONS \
    "SELECT id, provider_type, account_name, destination_path, is_active, created_at, " \
    "updated_at FROM storage_connections "

namespace quillset {

namespace {

constexpr std::string_view kIdLabel = "Storage Connection ID";

// Unknown provider text falls back to GitHub, but a provider value that is not text still fails
// the row through the reader.
Result<StorageConnection> map_connection(const sqlite::Row& row) {
    RowReader read(row);
    StorageConnection connection{
        .id = read.text(0),
        // An unknown provider text keeps the row readable.
        .provider_type = parse_provider_type(read.text(1)).value_or(ProviderType::GitHub),
        .account_name = read.optional_text(2),
        .destination_path = read.optional_text(3),
        .is_active = read.flag(4),
        .created_at = read.time_or_now(5),
        .updated_at = read.time_or_now(6),
    };
    return read.finish(std::move(connection));
}

// Every stored connection is inactive when this runs, so projects without a
// connection or pointing at a stored one move; a dangling id stays as it is.
void move_projects_to(sqlite::Connection& connection, std::string_view id) {
    // A failure here does not stop the connection from being written.
    (void)connection.run(
        "UPDATE projects SET storage_connection_id = ?1 WHERE storage_connection_id IS NULL "
        "OR storage_connection_id IN (SELECT id FROM storage_connections WHERE is_active = 0)",
        id);
}

}  // namespace

// Chooses between update and insert by looking the id up inside the transaction, so the choice and
// the write belong together. Each failure returns before the commit, so the switched-off
// connections and moved projects are not committed without the row.
Result<void> StorageConnectionRepository::save(sqlite::Connection& connection,
                                               const StorageConnection& storage_connection) {
    auto transaction = sqlite::Transaction::begin(connection);
    if (!transaction) return fail(std::move(transaction.error()));
    auto existing = find_by_id(connection, storage_connection.id);
    if (!existing) return fail(std::move(existing.error()));
    auto written = existing->has_value() ? update(connection, storage_connection)
                                         : insert(connection, storage_connection);
    if (!written) return written;
    return transaction->commit();
}

Result<void> StorageConnectionRepository::insert(sqlite::Connection& connection,
                                                 const StorageConnection& storage_connection) {
    // Checked before anything is switched off, so a refused id leaves the active connection as it
    // was.
    if (auto valid = validate_id(storage_connection.id, kIdLabel); !valid) return valid;
    if (storage_connection.is_active) {
        // Needs no exception for the new connection, whose row is written only at the end.
        if (auto done = connection.run("UPDATE storage_connections SET is_active = 0"); !done) return done;
        move_projects_to(connection, storage_connection.id);
    }
    return connection.run(
        "INSERT INTO storage_connections (id, provider_type, account_name, destination_path, is_active, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        storage_connection.id, to_text(storage_connection.provider_type), storage_connection.account_name,
        storage_connection.destination_path, storage_connection.is_active,
        format_rfc3339(storage_connection.created_at), format_rfc3339(storage_connection.updated_at));
}

// Expects the id to be stored, which save has looked up. The stored created_at is left as it is.
// Writing a connection as inactive skips the block below, so no other connection takes over and no
// project moves.
Result<void> StorageConnectionRepository::update(sqlite::Connection& connection,
                                                 const StorageConnection& storage_connection) {
    if (auto valid = validate_id(storage_connection.id, kIdLabel); !valid) return valid;
    if (storage_connection.is_active) {
        if (auto done = connection.run("UPDATE storage_connections SET is_active = 0 WHERE id != ?1",
                                       storage_connection.id);
            !done) {
            return done;
        }
        // Say A was active and B is now saved as active. A has just been switched off, so a
        // project on A moves to B, as does one without a connection, while one whose id matches no
        // stored connection keeps it. Projects already on B keep it whichever flag B's row still
        // holds.
        move_projects_to(connection, storage_connection.id);
    }
    return connection.run(
        "UPDATE storage_connections SET provider_type = ?1, account_name = ?2, destination_path = ?3, "
        "is_active = ?4, updated_at = ?5 WHERE id = ?6",
        to_text(storage_connection.provider_type), storage_connection.account_name,
        storage_connection.destination_path, storage_connection.is_active,
        format_rfc3339(storage_connection.updated_at), storage_connection.id);
}

// If several rows are marked active, the one updated last wins, with created_at breaking ties. No
// active row is a success with an empty optional.
Result<std::optional<StorageConnection>> StorageConnectionRepository::find_active(sqlite::Connection& connection) {
    // Every active row is mapped, so a broken row fails the call wherever it sorts.
    auto active = connection.query_all(
        SELECT_STORAGE_CONNECTIONS "WHERE is_active = 1 ORDER BY updated_at DESC, created_at DESC",
        map_connection);
    if (!active) return fail(std::move(active.error()));
    if (active->empty()) return std::optional<StorageConnection>();
    return std::optional<StorageConnection>(std::move(active->front()));
}

Result<std::vector<StorageConnection>> StorageConnectionRepository::list(sqlite::Connection& connection) {
    return connection.query_all(
        SELECT_STORAGE_CONNECTIONS "ORDER BY created_at ASC",
        map_connection);
}

// An unknown id gives a success with an empty optional, which save takes as the sign to insert; a
// row that cannot be mapped is an error and stops the save.
Result<std::optional<StorageConnection>> StorageConnectionRepository::find_by_id(sqlite::Connection& connection,
                                                                                 std::string_view id) {
    return connection.query_first(
        SELECT_STORAGE_CONNECTIONS "WHERE id = ?1",
        map_connection, id);
}

}  // namespace quillset

#undef SELECT_STORAGE_CONNECTIONS
