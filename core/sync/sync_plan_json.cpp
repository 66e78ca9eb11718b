/*
 * Defines how a sync plan and its parts are laid out as JSON, and writes a whole plan as compact
 * text. The plan's record sits at the top: its lists and its summary are written through the
 * records of their element types. These are built on first use, kept for the life of the program
 * and shared by reference. They copy members as they stand, so counts and flags have to be settled
 * before a plan is written.
 */
#include "core/common/json/codec.hpp"
#include "core/sync/sync_plan.hpp"

namespace quillset {

// An absent optional value keeps its key and is written as null, so the front end sees the same
// five keys for every upload.
const json::Record<PlannedUpload>& PlannedUpload::json_record() {
    using Step = PlannedUpload;
    static const auto record = json::Record<Step>("PlannedUpload")
                                   .required("relativePath", &Step::relative_path)
                                   .required("localHash", &Step::local_hash)
                                   .optional("baseHash", &Step::base_hash)
                                   .optional("expectedRemoteVersion", &Step::expected_remote_version)
                                   .optional("sizeBytes", &Step::size_bytes);
    return record;
}

// The origin is the exception among the optional values: its key disappears when there is none. A
// download with just a path "a.md" and hash "h" becomes
// {"relativePath":"a.md","remoteHash":"h","baseHash":null,"remoteVersionId":null,"sizeBytes":null}.
const json::Record<PlannedDownload>& PlannedDownload::json_record() {
    using Step = PlannedDownload;
    static const auto record = json::Record<Step>("PlannedDownload")
                                   .required("relativePath", &Step::relative_path)
                                   .required("remoteHash", &Step::remote_hash)
                                   .optional("baseHash", &Step::base_hash)
                                   .optional("remoteVersionId", &Step::remote_version_id)
                                   .optional("sizeBytes", &Step::size_bytes)
                                   .optional("origin", &Step::origin, json::Omit::when_absent);
    return record;
}

// Carries the expected remote version next to the base hash, which the local deletion below does
// without, as that step does not touch the cloud copy.
const json::Record<PlannedRemoteDeletion>& PlannedRemoteDeletion::json_record() {
    using Step = PlannedRemoteDeletion;
    static const auto record = json::Record<Step>("PlannedRemoteDeletion")
                                   .required("relativePath", &Step::relative_path)
                                   .optional("baseHash", &Step::base_hash)
                                   .optional("expectedRemoteVersion", &Step::expected_remote_version);
    return record;
}

// The path is the one value that must be present; a deletion without a base hash is still written,
// with null in its place.
const json::Record<PlannedLocalDeletion>& PlannedLocalDeletion::json_record() {
    using Step = PlannedLocalDeletion;
    static const auto record = json::Record<Step>("PlannedLocalDeletion")
                                   .required("relativePath", &Step::relative_path)
                                   .optional("baseHash", &Step::base_hash);
    return record;
}

// A null newBaseHash has a meaning of its own here: the file is gone on both sides. Keeping the
// key in the output states that openly instead of leaving a reader to infer it from a missing key.
const json::Record<PlannedBaseAdvance>& PlannedBaseAdvance::json_record() {
    using Step = PlannedBaseAdvance;
    static const auto record = json::Record<Step>("PlannedBaseAdvance")
                                   .required("relativePath", &Step::relative_path)
                                   .optional("newBaseHash", &Step::new_base_hash)
                                   .optional("remoteVersionId", &Step::remote_version_id);
    return record;
}

// The content hash is required because it is what links the two paths; the size may be unknown and
// is then null.
const json::Record<DetectedMove>& DetectedMove::json_record() {
    using Move = DetectedMove;
    static const auto record = json::Record<Move>("DetectedMove")
                                   .required("oldPath", &Move::old_path)
                                   .required("newPath", &Move::new_path)
                                   .required("contentHash", &Move::content_hash)
                                   .optional("sizeBytes", &Move::size_bytes)
                                   .required("isRemoteMove", &Move::is_remote_move);
    return record;
}

// None of the twelve keys is optional, so a summary left at its defaults still writes nine zeros
// or false flags for counts and alerts alongside isClean as true. Nothing is added up here:
// totalActions comes from its member, which leaves conflicts out.
const json::Record<SyncPlanSummary>& SyncPlanSummary::json_record() {
    using Summary = SyncPlanSummary;
    static const auto record = json::Record<Summary>("SyncPlanSummary")
                                   .required("uploadCount", &Summary::upload_count)
                                   .required("downloadCount", &Summary::download_count)
                                   .required("remoteDeleteCount", &Summary::remote_delete_count)
                                   .required("localDeleteCount", &Summary::local_delete_count)
                                   .required("advanceBaseCount", &Summary::advance_base_count)
                                   .required("conflictCount", &Summary::conflict_count)
                                   .required("unchangedCount", &Summary::unchanged_count)
                                   .required("totalActions", &Summary::total_actions)
                                   .required("requiresConfirmation", &Summary::requires_confirmation)
                                   .required("deletionThresholdExceeded", &Summary::deletion_threshold_exceeded)
                                   .required("staleRemoteDetected", &Summary::stale_remote_detected)
                                   .required("isClean", &Summary::is_clean);
    return record;
}

// Key names are a contract with the front end, so renaming a C++ member is harmless while changing
// a quoted name is not. Two values appear twice, staleRemoteDetected and unchangedCount, once in
// the plan and once inside the summary; they are separate members, and code that fills a plan must
// set both places alike.
const json::Record<SyncPlan>& SyncPlan::json_record() {
    // The two remote versions are null when unknown. The step lists are required, so a plan with
    // nothing to do still writes them as empty lists.
    static const auto record = json::Record<SyncPlan>("SyncPlan")
                                   .required("projectId", &SyncPlan::project_id)
                                   .optional("baseRemoteVersion", &SyncPlan::base_remote_version)
                                   .optional("currentRemoteVersion", &SyncPlan::current_remote_version)
                                   .required("staleRemoteDetected", &SyncPlan::stale_remote_detected)
                                   .required("uploads", &SyncPlan::uploads)
                                   .required("downloads", &SyncPlan::downloads)
                                   .required("remoteDeletions", &SyncPlan::remote_deletions)
                                   .required("localDeletions", &SyncPlan::local_deletions)
                                   .required("advanceBase", &SyncPlan::advance_base)
                                   .required("conflicts", &SyncPlan::conflicts)
                                   .required("detectedMoves", &SyncPlan::detected_moves)
                                   .required("unchangedCount", &SyncPlan::unchanged_count)
                                   .required("summary", &SyncPlan::summary)
                                   .required("createdAt", &SyncPlan::created_at);
    return record;
}

// A write failure comes back as the error of the expected value, so callers must test the result
// before using the text.
std::expected<std::string, json::WriteError> SyncPlan::to_json_text() const { return json::write_compact(*this); }

}  // namespace quillset
