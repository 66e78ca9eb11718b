/*
 * Builds the ready-made answer for a sync request that meets one already running, and turns sync
 * results into compact JSON. Both kinds of result, finished or turned away, go through the same
 * record, so a caller reads one shape and tells them apart by the status.
 */
#include "core/sync/sync_result.hpp"

#include "core/common/json/codec.hpp"

namespace quillset {

// Sets three members and leaves the others at their defaults. The id is copied into the result, so
// the caller's text need not outlive the call.
SyncResult SyncResult::already_syncing(std::string_view project_id) {
    SyncResult result;
    result.project_id = std::string(project_id);
    result.status = SyncActivityStatus::AlreadySyncing;
    result.message = std::string(kSyncAlreadyInProgressMessage);
    return result;
}

// The backup list is left out of the JSON when empty, unlike the other lists, so readers must
// accept its absence. A missing new remote version is handled by the optional entry instead.
const json::Record<SyncResult>& SyncResult::json_record() {
    static const auto record = json::Record<SyncResult>("SyncResult")
                                   .required("projectId", &SyncResult::project_id)
                                   .required("status", &SyncResult::status)
                                   .required("committedFiles", &SyncResult::committed_files)
                                   .required("deletedFiles", &SyncResult::deleted_files)
                                   .required("conflicts", &SyncResult::conflicts)
                                   .optional("newRemoteVersion", &SyncResult::new_remote_version)
                                   .required("operationsCount", &SyncResult::operations_count)
                                   .required("message", &SyncResult::message)
                                   .defaulted("backupFiles", &SyncResult::backup_files, json::Omit::when_empty);
    return record;
}

// The caller receives either the text or the write error and has to check which.
std::expected<std::string, json::WriteError> SyncResult::to_json_text() const { return json::write_compact(*this); }

}  // namespace quillset
