#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The `storage_connections` table. After an active connection is saved it is
// the only active one, and every project without a connection or pointing at
// another stored connection points at it. The caller holds the database lock.
struct StorageConnectionRepository {
    // Inserts or updates by id, all in one transaction: a failure leaves the
    // other connections and the projects as they were.
    static Result<void> save(sqlite::Connection& connection, const StorageConnection& storage_connection);
    static Result<void> insert(sqlite::Connection& connection, const StorageConnection& storage_connection);
    // created_at is never rewritten; an id without a row changes nothing.
    static Result<void> update(sqlite::Connection& connection, const StorageConnection& storage_connection);

    // The most recently updated active connection (then the most recently created).
    static Result<std::optional<StorageConnection>> find_active(sqlite::Connection& connection);
    // Oldest first.
    static Result<std::vector<StorageConnection>> list(sqlite::Connection& connection);
    static Result<std::optional<StorageConnection>> find_by_id(sqlite::Connection& connection, std::string_view id);
};

}  // namespace quillset
