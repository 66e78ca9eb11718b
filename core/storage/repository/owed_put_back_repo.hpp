#pragma once

#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/owed_put_back.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The put-backs in `owed_put_backs`, one per project, storage connection and
// path (a project that moves to another store does not take them along). The
// caller holds the database lock.
struct OwedPutBackRepository {
    // Each replaces the one owed before at its path: a later manifest lists the later bytes.
    static Result<void> keep(sqlite::Connection& connection, std::string_view project_id,
                             std::string_view storage_connection_id, const std::vector<OwedPutBack>& owed);
    // Ordered by path. A time that does not read reads as the earliest one,
    // before which no bytes were written: nothing is put back for it.
    static Result<std::vector<OwedPutBack>> list(sqlite::Connection& connection, std::string_view project_id,
                                                 std::string_view storage_connection_id);
    // Forgets the put-back, only while the bytes owed at its path are its own.
    static Result<void> forget(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view storage_connection_id, const OwedPutBack& owed);
    // Forgets what is owed at the path, whatever bytes: a later manifest lists others there, or none.
    static Result<void> forget_path(sqlite::Connection& connection, std::string_view project_id,
                                    std::string_view storage_connection_id, std::string_view relative_path);
};

}  // namespace quillset
