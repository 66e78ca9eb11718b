/*
 * Gives the JSON form of conflicts and of the planner's options. A conflict record reaches its
 * reason through the enum table defined first, which takes its words from to_text, so JSON and
 * other text output share one spelling. The tables are built once, on first use, and handed out by
 * reference.
 */
#include "core/sync/sync_plan.hpp"

namespace quillset {

// The unnamed tag argument carries no data; its type selects the overload for this enum.
const json::EnumTexts<ConflictKind>& json_enum_texts(json::EnumTag<ConflictKind>) {
    using enum ConflictKind;
    // A new ConflictKind needs its own row here as well as a text in to_text.
    static const json::EnumTexts<ConflictKind> texts({{DivergentModifications, to_text(DivergentModifications)},
                                                       {LocalDeletedRemoteModified, to_text(LocalDeletedRemoteModified)},
                                                       {LocalModifiedRemoteDeleted, to_text(LocalModifiedRemoteDeleted)},
                                                       {DivergentCreations, to_text(DivergentCreations)}});
    return texts;
}

// Which hashes are null tells the sides apart: a file deleted locally but changed remotely has no
// local hash. The message is written from its own member, not derived from the reason.
const json::Record<SyncConflict>& SyncConflict::json_record() {
    static const auto record = json::Record<SyncConflict>("SyncConflict")
                                   .required("relativePath", &SyncConflict::relative_path)
                                   .optional("baseHash", &SyncConflict::base_hash)
                                   .optional("localHash", &SyncConflict::local_hash)
                                   .optional("remoteHash", &SyncConflict::remote_hash)
                                   .required("reason", &SyncConflict::reason)
                                   .required("message", &SyncConflict::message);
    return record;
}

// The count must stay ahead of the flag, because the options can also be given as an array such as
// [5, false].
const json::Record<SyncPlannerOptions>& SyncPlannerOptions::json_record() {
    static const auto record =
        json::Record<SyncPlannerOptions>("SyncPlannerOptions")
            .required("maxAutoDeleteCount", &SyncPlannerOptions::max_auto_delete_count)
            .required("allowBulkDeletions", &SyncPlannerOptions::allow_bulk_deletions);
    return record;
}

}  // namespace quillset
