#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// How one path of a project stands once a writer other than a sync run (a
// restore, applying a remote preview, a reconciliation, a conflict
// resolution, an index rebuild) is done with its file.
struct SettledPath {
    std::string relative_path;
    std::optional<std::string> local_hash;  // of the bytes on disk; none when there are none
    std::optional<std::string> base_hash;   // what this device and the cloud agree on
    std::optional<std::string> remote_version;
    std::optional<Timestamp> synced_at;  // none: now

    // Bytes just put on disk that the cloud holds too.
    static SettledPath written(std::string relative_path, std::optional<std::string> hash,
                               std::optional<std::string> remote_version);
};

// Settles the path as a download would: its file state takes the hashes, and
// every change queued for the path so far is dropped, so the next sync
// neither deletes nor uploads again what the writer wrote. A change detected
// later queues as usual. The caller holds the database lock, inside the
// transaction that settles the rest of its outcome.
Result<void> settle_local_path(sqlite::Connection& connection, std::string_view project_id, const SettledPath& path,
                               const Clock& clock);

}  // namespace quillset
