#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/error.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/project.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/local_write_hooks.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// The user's answer to one incoming or diverging change.
enum class ReconciliationChoice : std::uint8_t {
    RestoreLocally,
    DeleteFromBoth,
    KeepRemoteOnly,
    KeepLocalOnly,
    ApplyMoveOrRename,
    DecideLater,
};

// "restore_locally", "delete_from_both", "keep_remote_only", "keep_local_only",
// "apply_move_or_rename", "decide_later"; the same texts in JSON.
std::string_view to_text(ReconciliationChoice choice);
const json::EnumTexts<ReconciliationChoice>& json_enum_texts(json::EnumTag<ReconciliationChoice>);

struct ReconciliationResolutionItem {
    std::string relative_path;
    ReconciliationChoice choice = ReconciliationChoice::DecideLater;
    std::optional<std::string> new_path;  // where a moved or renamed file now is
    std::optional<std::string> expected_remote_version;
    std::optional<std::string> expected_remote_hash;

    // {"relativePath", "choice", "newPath", "expectedRemoteVersion",
    // "expectedRemoteHash"}: the first two required; or all five values in order.
    static const json::Record<ReconciliationResolutionItem>& json_record();

    bool operator==(const ReconciliationResolutionItem&) const = default;
};

// Carries the answers out in order: restores files from the cloud, deletes
// on both sides, remembers keep-remote and keep-local decisions, registers
// moves done in the folder. The uploads, the rewritten manifest (committing
// only against the manifest read at the start) and the remote deletions go
// out as one batch; only then are restored files written and files deleted
// on both sides removed here, each only while it is what its item saw: one
// that changed meanwhile is left as it is, listed neither committed nor
// deleted, and named in the message. Every row settles in one transaction; a
// failure anywhere settles nothing. Records a success activity and emits
// "syncCompleted". No snapshots, no plan. The caller holds the project's
// sync guard. Blocking: run it on a worker thread.
Result<SyncResult> apply_reconciliation_resolutions(const CoreServiceContainer& container, const Project& project,
                                                    StorageProvider& provider,
                                                    const std::vector<ReconciliationResolutionItem>& resolutions,
                                                    const LocalWriteHooks& hooks = {});

}  // namespace quillset
