#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// Bytes this device sent to a path of a project's store that no manifest may
// list yet: a batch that fails part way leaves them there.
struct UnlistedUpload {
    std::string relative_path;
    std::string content_hash;  // SHA-256 of the bytes sent

    bool operator==(const UnlistedUpload&) const = default;
};

// The uploads in `unlisted_uploads`, per project and storage connection (a
// project that moves to another store does not take them along). The caller
// holds the database lock.
struct UnlistedUploadRepository {
    // Adds each (path, hash) not yet remembered.
    static Result<void> remember(sqlite::Connection& connection, std::string_view project_id,
                                 std::string_view storage_connection_id, const std::vector<UnlistedUpload>& uploads,
                                 Timestamp sent_at);
    // Ordered by path, then hash.
    static Result<std::vector<UnlistedUpload>> list(sqlite::Connection& connection, std::string_view project_id,
                                                    std::string_view storage_connection_id);
    // Forgets one upload.
    static Result<void> forget(sqlite::Connection& connection, std::string_view project_id,
                               std::string_view storage_connection_id, const UnlistedUpload& upload);
    // Forgets every upload to the path, whatever bytes it sent: a manifest now lists the path.
    static Result<void> forget_path(sqlite::Connection& connection, std::string_view project_id,
                                    std::string_view storage_connection_id, std::string_view relative_path);
};

}  // namespace quillset
