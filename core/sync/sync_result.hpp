#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/record.hpp"
#include "core/common/json/writer.hpp"
#include "core/domain/sync_state.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset {

// What one sync operation on one project did.
struct SyncResult {
    std::string project_id;
    SyncActivityStatus status = SyncActivityStatus::Success;
    std::vector<std::string> committed_files;  // written locally or pushed
    std::vector<std::string> deleted_files;    // removed locally or remotely
    std::vector<SyncConflict> conflicts;
    std::optional<std::string> new_remote_version;
    std::uint64_t operations_count = 0;
    std::string message;
    // Files moved aside instead of deleted here, by their backup's path (a
    // reconciliation that follows another device's deletions makes them).
    std::vector<std::string> backup_files;

    // The answer to a request for a project whose sync is already under way.
    static SyncResult already_syncing(std::string_view project_id);

    // {"projectId", "status", "committedFiles", "deletedFiles", "conflicts",
    //  "newRemoteVersion" (null when absent), "operationsCount", "message",
    //  "backupFiles" (left out when empty)}.
    static const json::Record<SyncResult>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const SyncResult&) const = default;
};

inline constexpr std::string_view kSyncAlreadyInProgressMessage = "Synchronization already in progress for this project";

}  // namespace quillset
