#pragma once

#include <optional>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/store_look.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// The looks in `store_looks` and `store_look_files`, one per storage
// connection and project key. The caller holds the database lock.
struct StoreLookRepository {
    // None when the store was never looked at for the project through the connection.
    static Result<std::optional<StoreLook>> find(sqlite::Connection& connection, std::string_view storage_connection_id,
                                                 std::string_view project_key);
    // Stores `look` in place of `before` (what `find` answered, none for
    // nothing): only the files that differ are written. Run it in a transaction.
    static Result<void> replace(sqlite::Connection& connection, std::string_view storage_connection_id,
                                std::string_view project_key, const StoreLook* before, const StoreLook& look);
};

}  // namespace quillset
