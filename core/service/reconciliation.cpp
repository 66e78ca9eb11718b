/*
 * Carries out the user's answers about files that differ between this device and the cloud.
 * apply_reconciliation_resolutions reads the manifest and the file states, hands them to one
 * Reconciliation, lets carry_out queue the work of each answer, and calls finish once to apply the
 * queues. finish keeps a fixed order: the cloud batch, then local files, then the database rows,
 * so a refused batch changes nothing here. seen_ carries what each file was from the first phase
 * to the second, and left_ tells the third which files were not touched.
 */
#include "core/service/reconciliation.hpp"

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/planned_write.hpp"
#include "core/platform/project_paths.hpp"
#include "core/domain/validation.hpp"
#include "core/service/restore/local_backup.hpp"
#include "core/service/restore/local_settlement.hpp"
#include "core/service/sync/unlisted_uploads.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/reconciliation_decision_repo.hpp"
#include "core/storage/repository/standing_review_repo.hpp"
#include "core/service/sync_snapshots.hpp"

namespace quillset {

// Reads the same table as the JSON codec, so the two spellings of a choice cannot drift apart.
std::string_view to_text(ReconciliationChoice choice) {
    return json_enum_texts(json::EnumTag<ReconciliationChoice>{}).text_of(choice);
}

const json::EnumTexts<ReconciliationChoice>& json_enum_texts(json::EnumTag<ReconciliationChoice>) {
    using enum ReconciliationChoice;
    // Built once, on the first call, and shared afterwards. These texts are what requests carry,
    // so renaming one breaks whoever sends it.
    static const json::EnumTexts<ReconciliationChoice> texts({{RestoreLocally, "restore_locally"},
                                                               {DeleteFromBoth, "delete_from_both"},
                                                               {KeepRemoteOnly, "keep_remote_only"},
                                                               {KeepLocalOnly, "keep_local_only"},
                                                               {ApplyMoveOrRename, "apply_move_or_rename"},
                                                               {DecideLater, "decide_later"}});
    return texts;
}

const json::Record<ReconciliationResolutionItem>& ReconciliationResolutionItem::json_record() {
    using Item = ReconciliationResolutionItem;
    // newPath is optional at this level because only a move needs it; apply_move refuses an item
    // that lacks it.
    static const auto record = json::Record<Item>("ReconciliationResolutionItem")
                                   .required("relativePath", &Item::relative_path)
                                   .required("choice", &Item::choice)
                                   .optional("newPath", &Item::new_path)
                                   .optional("expectedRemoteVersion", &Item::expected_remote_version)
                                   .optional("expectedRemoteHash", &Item::expected_remote_hash);
    return record;
}

namespace {

// The state one call carries from item to item. Items only read and check;
// what they change in the cloud goes out as one batch at the end, and what
// they change in the database is settled afterwards in one transaction, so a
// failure anywhere leaves the rows as they were. A local file is changed only
// while it is what its item saw: one saved meanwhile is left as it is.
class Reconciliation {
public:
    using Settlement = std::function<Result<void>(sqlite::Connection&)>;

    // The container, project, provider and hooks are kept by reference and must outlive this
    // object. The project must have a local path, since it is dereferenced here without a check.
    Reconciliation(const CoreServiceContainer& container, const Project& project, StorageProvider& provider,
                   std::optional<CloudManifest> remote_manifest, std::string manifest_version,
                   CloudManifest working_manifest, std::vector<FileState> states, const LocalWriteHooks& hooks)
        : container_(container),
          clock_(container.clock()),
          project_(project),
          provider_(provider),
          key_(project_key(project)),
          root_(*project.local_path),
          remote_manifest_(std::move(remote_manifest)),
          manifest_version_(std::move(manifest_version)),
          working_manifest_(std::move(working_manifest)),
          current_remote_version_(first_remote_version_id(states)),
          states_(std::move(states)),
          hooks_(hooks) {}

    Result<void> carry_out(const ReconciliationResolutionItem& item) {
        auto path = normalize_relative_path(item.relative_path);
        if (!path) return fail(std::move(path.error()));
        // The same answer means different work depending on who deleted the file. If another
        // device did, the cloud needs no change, so deleting or keeping is settled on this side
        // alone.
        switch (item.choice) {
            case ReconciliationChoice::RestoreLocally: return restore_locally(*path, item);
            case ReconciliationChoice::DeleteFromBoth:
                return deleted_in_cloud(*path) ? delete_locally(*path) : delete_from_both(*path, item);
            case ReconciliationChoice::KeepRemoteOnly: return keep_remote_only(*path, item);
            case ReconciliationChoice::KeepLocalOnly:
                return deleted_in_cloud(*path) ? keep_deleted_locally(*path) : keep_local_only(*path);
            case ReconciliationChoice::ApplyMoveOrRename: return apply_move(*path, item);
            // Nothing is queued and the path enters no list, so its rows and its standing review
            // stay untouched.
            case ReconciliationChoice::DecideLater: return {};
        }
        return {};
    }

    Result<SyncResult> finish() {
        // With nothing to send, the result reports the version the file states already had.
        std::optional<std::string> new_remote_version = current_remote_version_;
        // Restores and remembered decisions add nothing to the batch, so a call made only of those
        // uploads no manifest.
        if (!batch_.empty()) {
            auto manifest_text = working_manifest_.to_json();
            if (!manifest_text) return fail(std::move(manifest_text.error()));
            // Deletions after the manifest, so a store that applies change by change never lists a file it lacks.
            std::vector<ResourceChange> batch;
            // Changes were queued in item order and are regrouped here. Moving a.md to b.md was
            // queued as delete a.md, upsert b.md, and goes out as upsert b.md, the manifest,
            // delete a.md.
            for (ResourceChange& change : batch_) {
                if (change.is_upsert()) batch.push_back(std::move(change));
            }
            batch.push_back(ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*manifest_text),
                                                   manifest_version_));
            for (ResourceChange& change : batch_) {
                if (change.is_delete()) batch.push_back(std::move(change));
            }
            // Failing here returns before any local file or row is touched.
            auto outcome = unlisted_uploads::send_batch(container_, project_, provider_, key_, batch);
            if (!outcome) return fail(std::move(outcome.error()));
            new_remote_version = outcome->new_remote_version;
        }
        // Local files change only once the cloud took the batch: restored
        // copies are written, and files deleted on both sides removed, each
        // in one step with the check that it is still what its item saw.
        for (const auto& [path, bytes] : restores_) {
            // The lookup in seen_ cannot miss: restore_locally runs look_at before it queues a
            // path. A failure from here on returns before the settlements, so the rows still
            // describe the state before the call, although the cloud may have taken the batch.
            auto file = hooks_.write_as_planned(root_, path, bytes, seen_.at(path));
            if (!file) return fail(std::move(file.error()));
            if (file->as_planned()) {
                // Kept in step with the disk, so a later entry for the same path, such as a
                // restore followed by a deletion, is compared with what this call wrote and not
                // with the file it replaced.
                seen_[path] = file->written->content_hash;
            } else if (file->kept_aside) {
                leave(path, committed_, kept_aside_message(fmt::format("'{}'", path), *file, "the cloud's copy"));
            } else {
                leave(path, committed_);
            }
        }
        for (const std::string& path : local_removals_) {
            // As with restores, delete_from_both looked at the path before queuing it, so its
            // entry exists.
            auto gone = hooks_.remove_as_planned(root_, path, seen_.at(path));
            if (!gone) return fail(std::move(gone.error()));
            if (*gone) {
                seen_[path].reset();
            } else {
                leave(path, deleted_);
            }
        }
        for (const std::string& path : moved_aside_) {
            struct stat info {};
            // lstat does not follow links, so a symbolic link counts as present even when its
            // target is gone. A path that no longer resolves inside the project is passed over
            // too; its settlement still runs and clears the rows.
            if (auto target = resolve_safe_project_path(root_, path); !target || ::lstat(target->c_str(), &info) != 0) {
                continue;  // already gone here
            }
            // No comparison with an earlier hash is needed here: whatever the file holds by now
            // survives in the backup.
            auto moved = move_aside(root_, path, clock_.now().unix_seconds());
            if (!moved) return fail(std::move(moved.error()));
            backups_.push_back(std::move(*moved));
        }
        auto settled = sync_steps::settle_in_transaction(container_, [&](sqlite::Connection& connection) -> Result<void> {
            // Settlements run in item order and stop at the first failure. They read left_, so
            // they must come after the loops over local files, which fill it.
            for (const Settlement& settle : settlements_) {
                if (auto done = settle(connection); !done) return done;
            }
            // Each path answered waits for no review; one left for later still does.
            if (auto done = StandingReviewRepository::settle(connection, project_.id, committed_); !done) return done;
            return StandingReviewRepository::settle(connection, project_.id, deleted_);
        });
        if (!settled) return fail(std::move(settled.error()));

        // Both counts are taken while the lists are whole; the result below takes the lists by
        // move.
        std::string message = fmt::format("Applied reconciliation resolutions ({} committed, {} deleted)",
                                          committed_.size(), deleted_.size());
        message += left_note();
        (void)container_.record_sync_activity(project_.id, SyncActivityStatus::Success, message);
        SyncResult result;
        result.project_id = project_.id;
        result.status = SyncActivityStatus::Success;
        // A move counts twice, as its new path was committed and its old one deleted: one restore
        // and one move give two committed, one deleted and a count of three.
        result.operations_count = committed_.size() + deleted_.size();
        result.committed_files = std::move(committed_);
        result.deleted_files = std::move(deleted_);
        result.new_remote_version = std::move(new_remote_version);
        result.message = std::move(message);
        result.backup_files = std::move(backups_);
        // Emitted after the transaction, so a listener that reads the database on this event finds
        // the settled rows.
        container_.event_sink().emit({SyncCompletedPayload::of(result)});
        return result;
    }

private:
    Result<void> restore_locally(const std::string& path, const ReconciliationResolutionItem& item) {
        // An ignored path is a success that queues nothing, so it shows up in neither the
        // committed nor the deleted files.
        if (sync_steps::skip_ignored_path(path, "restore")) return {};
        // Checked now so a path that leaves the project reads and sends nothing.
        if (auto seen = look_at(path); !seen) return seen;
        auto bytes = provider_.read_resource(key_, path);
        if (!bytes) return fail(std::move(bytes.error()));
        // Checked while still reading, so bytes that do not match end the whole call before
        // anything is sent or written. A path the manifest does not list has no hash to compare
        // with and is restored as read.
        if (const ManifestResource* entry = listed(path); entry != nullptr && hash_bytes_sha256(*bytes) != entry->hash) {
            return fail(AppError::provider(fmt::format(
                "Remote copy of '{}' does not match the hash its manifest lists; it was not restored", path)));
        }
        const std::string hash = hash_bytes_sha256(*bytes);
        auto resource = ContextResource::create(project_.id, path, sync_steps::resource_type_for_path(path), hash,
                                                static_cast<std::int64_t>(bytes->size()), std::nullopt, clock_);
        if (!resource) return fail(std::move(resource.error()));
        // The version the caller says it saw wins; the one from the file states is the fallback.
        std::optional<std::string> remote_version =
            item.expected_remote_version ? item.expected_remote_version : current_remote_version_;
        // The closure runs in finish, long after this item has returned, so it owns copies of all
        // it needs and borrows only the object itself.
        settlements_.push_back([this, path, hash, remote_version,
                                resource = std::move(*resource)](sqlite::Connection& connection) -> Result<void> {
            if (left_.contains(path)) return {};  // not written: the file and its rows are as the user has them
            if (auto settled =
                    settle_local_path(connection, project_.id, SettledPath::written(path, hash, remote_version), clock_);
                !settled) {
                return settled;
            }
            return all_of({forget_decision(connection, path), ContextResourceRepository::upsert(connection, resource)});
        });
        // The bytes are moved away here, so the hash and the size have to be taken from them
        // above.
        restores_.emplace_back(path, std::move(*bytes));
        committed_.push_back(path);
        return {};
    }

    // Null means either that the cloud has no manifest or that it does not list the path. The
    // pointer stays valid because the manifest read at the start is not edited; changes go into
    // the working copy.
    const ManifestResource* listed(const std::string& path) const {
        return remote_manifest_ ? remote_manifest_->find_resource(path) : nullptr;
    }

    Result<void> delete_from_both(const std::string& path, const ReconciliationResolutionItem& item) {
        // For an ignored path only the local removal is dropped: the cloud deletion below is still
        // queued and the rows still go.
        if (!sync_steps::skip_ignored_path(path, "local deletion")) {
            // Checked now so a path that leaves the project sends nothing.
            if (auto seen = look_at(path); !seen) return seen;
            local_removals_.push_back(path);
        }
        // The version the caller expects travels with the deletion, so the provider is told which
        // copy the user decided about.
        batch_.push_back(ResourceChange::deletion(path, item.expected_remote_version));
        (void)working_manifest_.remove_resource(path, clock_);
        forget_deleted(path);
        return {};
    }

    // A file this device synced that another device has since deleted: the
    // manifest read at the start no longer lists it.
    bool deleted_in_cloud(const std::string& path) const {
        // Without a manifest the answer is no, so an empty cloud is not taken for one where every
        // file was deleted. Only the manifest as first read is asked: an earlier item that removed
        // the path from the working copy does not change the answer.
        if (!remote_manifest_ || listed(path) != nullptr) return false;
        const auto state = std::ranges::find(states_, path, &FileState::relative_path);
        // The base hash is the proof of an earlier sync. An unlisted file with a base was deleted
        // elsewhere; an unlisted file whose state has no base was not synced yet and is merely
        // new.
        return state != states_.end() && state->base_hash.has_value();
    }

    // Follows the other device's deletion here; the file is moved aside as a
    // backup the user can still open, never unlinked.
    Result<void> delete_locally(const std::string& path) {
        if (auto target = resolve_safe_project_path(root_, path); !target) return fail(std::move(target.error()));
        // Nothing joins the batch, since the cloud has already lost the file.
        moved_aside_.push_back(path);
        forget_deleted(path);
        return {};
    }

    // Keeps the file here against the other device's deletion: with no base
    // left, the next sync uploads it again.
    Result<void> keep_deleted_locally(const std::string& path) {
        auto target = resolve_safe_project_path(root_, path);
        if (!target) return fail(std::move(target.error()));
        // The file must be readable now, because its hash goes into the row; failing here stops
        // the call before anything is sent.
        auto hash = hash_file_sha256(*target);
        if (!hash) {
            return fail(ErrorCode::IoError,
                        fmt::format("Cannot keep '{}': the local file cannot be read", path), hash.error().message);
        }
        settlements_.push_back([this, path, hash = std::move(*hash)](sqlite::Connection& connection) -> Result<void> {
            // Path and hash are the only values given. Passing a remote version as
            // SettledPath::written does elsewhere would mark the file as synced.
            auto settled = settle_local_path(
                connection, project_.id, SettledPath{path, hash, std::nullopt, std::nullopt, std::nullopt}, clock_);
            if (!settled) return settled;
            return forget_decision(connection, path);
        });
        committed_.push_back(path);
        return {};
    }

    Result<void> keep_remote_only(const std::string& path, const ReconciliationResolutionItem& item) {
        // The hash the user was shown takes precedence over the manifest's; if neither exists, the
        // decision is stored without one.
        std::optional<std::string> remote_hash = item.expected_remote_hash;
        if (const ManifestResource* entry = listed(path); !remote_hash && entry != nullptr) remote_hash = entry->hash;
        return remember(path, ReconciliationDecisionType::KeepRemoteOnly, std::nullopt, std::move(remote_hash),
                        item.expected_remote_version);
    }

    Result<void> keep_local_only(const std::string& path) {
        auto target = resolve_safe_project_path(root_, path);
        if (!target) return fail(std::move(target.error()));
        std::optional<std::string> local_hash;
        // A path with no plain file is not an error: the decision is then recorded without a local
        // hash.
        if (is_plain_file(*target)) {
            auto hash = hash_file_sha256(*target);
            if (!hash) return fail(std::move(hash.error()));
            local_hash = std::move(*hash);
        }
        return remember(path, ReconciliationDecisionType::KeepLocalOnly, std::move(local_hash), std::nullopt,
                        std::nullopt);
    }

    // Both one-sided choices end here. They change neither the cloud nor the disk: all they leave
    // is a decision row, with the hash or version it was made against.
    Result<void> remember(const std::string& path, ReconciliationDecisionType type,
                          std::optional<std::string> local_hash, std::optional<std::string> remote_hash,
                          std::optional<std::string> remote_version) {
        auto decision = ReconciliationDecision::create(project_.id, path, type, project_.storage_connection_id,
                                                       project_.canonical_identity, std::nullopt,
                                                       std::move(local_hash), std::move(remote_hash),
                                                       std::move(remote_version), clock_);
        // The decision is built while items are still being read, so an invalid one fails the call
        // before the batch goes out.
        if (!decision) return fail(std::move(decision.error()));
        settlements_.push_back(
            [this, path, decision = std::move(*decision)](sqlite::Connection& connection) -> Result<void> {
                // Work still queued for the path is dropped along with saving the decision, so it
                // cannot run against the user's answer.
                return all_of({ReconciliationDecisionRepository::upsert(connection, decision),
                               clear_queue(connection, path)});
            });
        committed_.push_back(path);
        return {};
    }

    Result<void> apply_move(const std::string& old_path, const ReconciliationResolutionItem& item) {
        if (!item.new_path) {
            return fail(AppError::validation(
                fmt::format("Destination new_path is required for move/rename of '{}'", old_path)));
        }
        auto new_path = normalize_relative_path(*item.new_path);
        if (!new_path) return fail(std::move(new_path.error()));
        // The user has already moved the file, so it is read at its new path and nothing on disk
        // is changed. The path comes from the request and must resolve inside the project before
        // it is read.
        auto target = resolve_safe_project_path(root_, *new_path);
        if (!target) return fail(std::move(target.error()));
        auto bytes = read_whole_file(*target);
        if (!bytes) {
            return fail(ErrorCode::IoError,
                        fmt::format("Failed to read moved context file at '{}': {}",
                                    unicode::decode_lossy(root_ + "/" + *new_path), bytes.error().message()));
        }
        // Hash and size come from the very bytes that are uploaded, so the manifest matches the
        // upload even if the file is edited right after. Both are taken before the bytes move into
        // the batch.
        const std::string hash = hash_bytes_sha256(*bytes);
        const std::uint64_t size = bytes->size();
        batch_.push_back(ResourceChange::deletion(old_path));
        batch_.push_back(ResourceChange::upsert(*new_path, std::move(*bytes)));
        (void)working_manifest_.remove_resource(old_path, clock_);
        auto resource =
            ManifestResource::create(*new_path, sync_steps::resource_type_for_path(*new_path), hash, size, clock_.now());
        if (!resource) return fail(std::move(resource.error()));
        // Every item edits the same working manifest, so several moves and deletions go out as one
        // manifest.
        if (auto upserted = working_manifest_.upsert_resource(std::move(*resource), clock_); !upserted) return upserted;

        // The new path is copied into the closure because the last line of this method moves the
        // original into committed_.
        settlements_.push_back([this, old_path, new_path = *new_path, hash](sqlite::Connection& connection) -> Result<void> {
            if (auto removed = sync_steps::as_void(FileStateRepository::remove(connection, project_.id, old_path));
                !removed) {
                return removed;
            }
            auto settled = settle_local_path(connection, project_.id,
                                             SettledPath::written(new_path, hash, current_remote_version_), clock_);
            if (!settled) return settled;
            return all_of({clear_queue(connection, old_path), forget_decision(connection, old_path),
                           forget_decision(connection, new_path)});
        });
        deleted_.push_back(old_path);
        committed_.push_back(std::move(*new_path));
        return {};
    }

    // A path deleted here: every row of it goes once the outcome settles.
    // One the cloud deleted while the file here changed meanwhile keeps the
    // file, now with no base: the next sync uploads it as a new one.
    void forget_deleted(const std::string& path) {
        settlements_.push_back([this, path](sqlite::Connection& connection) -> Result<void> {
            // Asked when the settlement runs, not when it is queued: only finish finds out whether
            // the file was left. Its queue entries and resource row then stay, as the file does.
            if (left_.contains(path)) {
                return all_of({sync_steps::as_void(FileStateRepository::remove(connection, project_.id, path)),
                               forget_decision(connection, path)});
            }
            return all_of({sync_steps::as_void(FileStateRepository::remove(connection, project_.id, path)),
                           clear_queue(connection, path),
                           sync_steps::as_void(ContextResourceRepository::remove(connection, project_.id, path)),
                           forget_decision(connection, path)});
        });
        deleted_.push_back(path);
    }

    // Proves the path stays inside the project and notes the file there as
    // this call first sees it (none: no regular file), which is what its
    // write or removal may replace.
    Result<void> look_at(const std::string& path) {
        auto target = resolve_safe_project_path(root_, path);
        if (!target) return fail(std::move(target.error()));
        // The first look stands. If two items name one path and the file changes between them, a
        // fresh hash would accept the edit and let it be overwritten.
        if (seen_.contains(path)) return {};
        auto hash = hash_regular_file_sha256(AT_FDCWD, target->native(), *target);
        // A ValidationError is read as no regular file at the path and noted as none. Any other
        // error fails the item, since the later write or removal would have nothing to be compared
        // with.
        if (!hash && hash.error().code != ErrorCode::ValidationError) return fail(std::move(hash.error()));
        seen_.emplace(path, hash ? std::move(*hash) : std::nullopt);
        return {};
    }

    // A file that changed since its item saw it: not listed as done, and,
    // when a file was kept beside it, what is where.
    void leave(const std::string& path, std::vector<std::string>& listed,
               std::optional<std::string> kept_aside = std::nullopt) {
        // Taking the path off its list keeps it out of the counts, the result and the review
        // settlement.
        if (const auto at = std::ranges::find(listed, path); at != listed.end()) listed.erase(at);
        // emplace keeps the first note if the same path is left twice.
        left_.emplace(path, std::move(kept_aside));
    }

    std::string left_note() const {
        std::vector<std::string> as_it_is;
        std::string kept_beside;
        // Paths come out sorted, as the map keeps them. With a.md merely left and b.md kept
        // beside, the sentence about a.md comes first and b.md's own note follows; with nothing
        // left the text is empty and the message stays as it was.
        for (const auto& [path, kept_aside] : left_) {
            if (kept_aside) {
                kept_beside += "; " + *kept_aside;
            } else {
                as_it_is.push_back(path);
            }
        }
        std::string note;
        if (!as_it_is.empty()) note += fmt::format("; changed on disk meanwhile and left as it is: {}", fmt::join(as_it_is, ", "));
        return note + kept_beside;
    }

    Result<void> clear_queue(sqlite::Connection& connection, const std::string& path) const {
        return sync_steps::as_void(PendingQueueRepository::delete_for_path(connection, project_.id, path));
    }
    Result<void> forget_decision(sqlite::Connection& connection, const std::string& path) const {
        return sync_steps::as_void(ReconciliationDecisionRepository::remove(connection, project_.id, path));
    }
    // The first failure among writes already made.
    static Result<void> all_of(std::initializer_list<Result<void>> writes) {
        // The writes in the braces have all run, left to right, before this loop starts, so a
        // failed one does not hold back those after it. Callers rely on the surrounding
        // transaction to undo them.
        for (const Result<void>& write : writes) {
            if (!write) return write;
        }
        return {};
    }

    const CoreServiceContainer& container_;
    const Clock& clock_;
    const Project& project_;
    StorageProvider& provider_;
    std::string key_;
    std::string root_;
    std::optional<CloudManifest> remote_manifest_;  // as read at the start
    std::string manifest_version_;                  // its version: the batch commits only against it
    CloudManifest working_manifest_;
    // Must stay declared before states_: members are initialized in declaration order, and this
    // one is computed from the vector that states_ then takes by move.
    std::optional<std::string> current_remote_version_;
    std::vector<FileState> states_;  // as read at the start
    const LocalWriteHooks& hooks_;
    // Each path to be written or removed here: the hash of the file there as
    // first seen, then of what this call left there (none: no file).
    std::map<std::string, std::optional<std::string>> seen_;
    // Changed meanwhile and not settled: each left as it is, or with the answer saying which file was kept beside it.
    std::map<std::string, std::optional<std::string>> left_;
    std::vector<ResourceChange> batch_;
    std::vector<std::pair<std::string, std::string>> restores_;  // path, bytes to write
    std::vector<std::string> local_removals_;
    std::vector<std::string> moved_aside_;
    std::vector<std::string> backups_;  // where moved_aside_ went
    // The closures hold a pointer to this object, so it must not be copied or moved between the
    // first carry_out and finish.
    std::vector<Settlement> settlements_;
    std::vector<std::string> committed_;
    std::vector<std::string> deleted_;
};

}  // namespace

Result<SyncResult> apply_reconciliation_resolutions(const CoreServiceContainer& container, const Project& project,
                                                    StorageProvider& provider,
                                                    const std::vector<ReconciliationResolutionItem>& resolutions,
                                                    const LocalWriteHooks& hooks) {
    // The constructor dereferences the local path, so this check has to come first.
    if (!project.local_path) {
        return fail(AppError::validation(
            "Cannot apply reconciliation: workspace has no local folder binding on this device."));
    }
    if (auto connected = provider.connect(); !connected) return fail(std::move(connected.error()));
    auto manifest = provider.read_versioned_manifest(project_key(project));
    if (!manifest) return fail(std::move(manifest.error()));
    // The working manifest is a copy, so the one read at the start stays as it was for listed and
    // deleted_in_cloud. A project the cloud does not know yet starts from a new manifest.
    auto working = manifest->manifest ? Result<CloudManifest>(*manifest->manifest)
                                      : sync_steps::new_project_manifest(project, container.clock());
    if (!working) return fail(std::move(working.error()));
    // The lambda bounds the database lock: it is released before the items make their provider
    // requests and before finish opens its transaction.
    Result<std::vector<FileState>> states = [&] {
        auto lock = container.db().lock();
        return FileStateRepository::list_for_project(lock.connection(), project.id);
    }();
    if (!states) return fail(std::move(states.error()));

    Reconciliation reconciliation(container, project, provider, std::move(manifest->manifest),
                                  std::move(manifest->version), std::move(*working), std::move(*states), hooks);
    // The first failing item ends the call, and the work queued by the items before it is dropped
    // with the object, with nothing sent or written.
    for (const ReconciliationResolutionItem& item : resolutions) {
        if (auto done = reconciliation.carry_out(item); !done) return fail(std::move(done.error()));
    }
    return reconciliation.finish();
}

}  // namespace quillset
