// The batch writer of the Dropbox provider: uploads and deletes in list
// order, each change with an expected version checked first.
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/common/debug_text.hpp"
#include "core/common/hashing.hpp"
#include "core/common/time.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/dropbox/dropbox_content_hash.hpp"
#include "core/provider/dropbox/dropbox_manifest_file.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"
#include "core/provider/dropbox/dropbox_put_back.hpp"

namespace quillset {
namespace {

AppError stale_revision(std::string_view relative_path, std::string_view expected,
                        const std::optional<std::string>& remote) {
    return AppError::conflict(fmt::format("Stale remote revision for '{}': expected '{}', but remote is rev='{}'",
                                          relative_path, expected, debug_optional_text(remote)));
}

// The manifest moved on after files of the batch were written: those stay in
// Dropbox, unlisted, so "nothing was committed" would be untrue.
AppError manifest_moved_after_writes(std::string_view project_key, std::size_t written) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("Remote manifest of '{}' changed since it was read; {} file change(s) of the batch were made "
                        "in Dropbox before it, and the manifest does not list them",
                        project_key, written)};
}

// What a refused batch leaves behind, by the changes that stay made.
std::string left_behind(std::size_t written) {
    return written == 0 ? std::string("nothing was committed")
                        : fmt::format("{} file change(s) of the batch were made in Dropbox before it, and the "
                                      "manifest does not list them",
                                      written);
}

// The bytes at a path may be another device's batch under way: this batch
// gives way, and says where and that it is worth trying again.
AppError held_by_another_writer(std::string_view relative_path, std::size_t written) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("'{}' in Dropbox holds bytes another device may still be writing; {}, and the next sync will "
                        "try again",
                        relative_path, left_behind(written))};
}

// A slow batch found another writer's bytes where it had put its own: its
// manifest would list bytes the store no longer holds.
AppError replaced_while_under_way(std::string_view relative_path, std::size_t written) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("'{}' in Dropbox no longer holds the bytes this batch uploaded: another device wrote it while "
                        "the batch was under way; {}, and the next sync will start over",
                        relative_path, left_behind(written))};
}

// Dropbox's content hash of the bytes each file of the manifest is listed
// with, by path (synced files are of one block, so the listed hash tells it).
std::map<std::string, std::string> listed_content_hashes(const CloudManifest& manifest) {
    std::map<std::string, std::string> hashes;
    for (const ManifestResource& resource : manifest.tracked_resources) {
        if (auto hash = dropbox_content_hash_of_listed(resource.hash, resource.size_bytes)) {
            hashes.emplace(resource.relative_path, std::move(*hash));
        }
    }
    return hashes;
}

// The manifest a conditional batch was planned from, as the store holds it
// now, the changes made in the store the writer read taken in.
struct PlannedManifest {
    std::optional<std::string> rev;  // none: there is no manifest
    std::optional<Timestamp> written;
    std::map<std::string, std::string> content_hashes;  // path -> Dropbox content hash of the listed bytes
    std::set<std::string> listed;                       // every path it lists
};

// Put-backs a committed batch could not make, and why: it owes them.
struct Unkept {
    std::vector<OwedPutBack> owed;
    AppError error;
};

// What one batch needs and learns while it runs.
class BatchRun {
public:
    BatchRun(const DropboxClient& client, std::string_view root, std::string_view token, std::string_view key)
        : client_(client), root_(root), token_(token), key_(key) {}

    // Reads the manifest the batch commits against; stale unless it is still at
    // `expected`. `read` is the writer's read of it, when it has one.
    Result<void> plan_from(std::string_view expected, const VersionedManifest* read) {
        auto downloaded = download_project_manifest(client_, token_, root_, key_);
        if (!downloaded) return fail(std::move(downloaded.error()));
        PlannedManifest planned;
        if (*downloaded) {
            planned.rev = (*downloaded)->second.rev.value_or("");
            planned.written = (*downloaded)->second.server_modified_time();
        }
        if (planned.rev.value_or(std::string(kNoManifestVersion)) != expected) return fail(stale_manifest_error(key_));
        manifest_rev_ = planned.rev;
        if (read != nullptr && read->version == expected && read->manifest) {
            planned.content_hashes = listed_content_hashes(*read->manifest);
            for (const ManifestResource& resource : read->manifest->tracked_resources) {
                planned.listed.insert(resource.relative_path);
            }
        } else if (*downloaded) {
            auto manifest = CloudManifest::from_json((*downloaded)->first);
            // Nothing a writer could have planned from: its files go up unguarded, as any writer's do.
            if (!manifest) return {};
            planned.content_hashes = listed_content_hashes(*manifest);
            for (const ManifestResource& resource : manifest->tracked_resources) planned.listed.insert(resource.relative_path);
        }
        planned_ = std::move(planned);
        return {};
    }

    // A deletion goes after the manifest, which then no longer lists the
    // path: bytes there the writer never saw are checked for before anything
    // is written, so that no edit made meanwhile is dropped unlisted.
    Result<void> check_deletions(const std::vector<ResourceChange>& changes, const std::vector<std::string>& paths) {
        if (!planned_) return {};
        for (std::size_t i = 0; i < changes.size(); ++i) {
            const ResourceChange& change = changes[i];
            if (!change.is_delete() || change.expected_version || !lists(change)) continue;
            auto found = look_up(paths[i]);
            if (!found) return fail(std::move(found.error()));
            if (!found->metadata) continue;
            auto free = free_to_replace(change, paths[i], *found->metadata, found->answered_at);
            if (!free) return fail(std::move(free.error()));
            if (!*free) return fail(held_by_another_writer(change.relative_path, 0));
        }
        return {};
    }

    // The current rev of the project's "manifest.json", asked once per batch; none without one.
    Result<std::optional<std::string>> manifest_rev() {
        if (manifest_rev_) return *manifest_rev_;
        auto path = dropbox_remote_path(root_, key_, CloudManifest::kFileName);
        if (!path) return fail(std::move(path.error()));
        auto metadata = client_.get_metadata(token_, *path);
        if (!metadata) return fail(std::move(metadata.error()));
        manifest_rev_ = *metadata ? std::optional<std::string>((*metadata)->rev.value_or("")) : std::nullopt;
        return *manifest_rev_;
    }

    // Whether `expected` is the file's own rev or the manifest's current one.
    Result<bool> accepts(std::string_view expected, const std::optional<std::string>& file_rev) {
        if (file_rev && *file_rev == expected) return true;
        auto manifest = manifest_rev();
        if (!manifest) return fail(std::move(manifest.error()));
        return *manifest && **manifest == expected;
    }

    // A file a conditional batch writes without a version of its own goes over
    // only what that batch may replace (`free_to_replace`) or its own bytes.
    // Other bytes belong to another device's batch under way, which may yet
    // list them: they are never written over, and this batch gives way.
    Result<DropboxWriteMode> guarded_mode(const ResourceChange& change, const std::string& path) {
        auto found = look_up(path);
        if (!found) return fail(std::move(found.error()));
        if (!found->metadata) return DropboxWriteMode::add();
        const DropboxMetadata& current = *found->metadata;
        if (current.content_hash != dropbox_content_hash(change.content)) {
            auto free = free_to_replace(change, path, current, found->answered_at);
            if (!free) return fail(std::move(free.error()));
            if (!*free) return fail(held_by_another_writer(change.relative_path, kept()));
        } else if (!planned(change, current) && abandoned(change, current, found->answered_at)) {
            // This batch's bytes, left by an earlier attempt of it. Dropbox keeps
            // identical bytes as they are, old time included, so to other writers
            // they would still look abandoned and free to write over while this
            // batch lists them. Written anew, they carry this batch's time.
            auto removed = client_.delete_file(token_, path, current.rev.value_or(""));
            if (!removed && removed.error().code == ErrorCode::ConflictError) {
                return fail(held_by_another_writer(change.relative_path, kept()));
            }
            if (!removed && removed.error().code != ErrorCode::NotFound) return fail(std::move(removed.error()));
            return DropboxWriteMode::add();
        }
        return DropboxWriteMode::update(current.rev.value_or(""));
    }

    // Whether the batch may replace the bytes at the path: those its planned
    // manifest lists there, those an abandoned batch left, or those this
    // device's own earlier batch left unlisted.
    Result<bool> free_to_replace(const ResourceChange& change, const std::string& path, const DropboxMetadata& current,
                                 const std::optional<Timestamp>& answered_at) const {
        if (planned(change, current) || abandoned(change, current, answered_at)) return true;
        return left_by_this_device(change, path, current);
    }

    bool planned(const ResourceChange& change, const DropboxMetadata& current) const {
        auto relative = normalize_relative_path(change.relative_path);
        const auto listed = relative ? planned_->content_hashes.find(*relative) : planned_->content_hashes.end();
        return listed != planned_->content_hashes.end() && current.content_hash == listed->second;
    }

    // Whether the planned manifest lists the path.
    bool lists(const ResourceChange& change) const {
        auto relative = normalize_relative_path(change.relative_path);
        return relative && planned_->listed.contains(*relative);
    }

    // Unlisted bytes stop protecting a batch once it can no longer be under
    // way: they are older than the manifest it planned from, or the store's
    // clock (the time of its answer) has passed the hold since they were
    // written. At a path the manifest lists, other bytes than the writer read
    // are never free by their age: once no batch can be under way, the
    // writer's read takes them in as a change made in the store, to settle.
    bool abandoned(const ResourceChange& change, const DropboxMetadata& current,
                   const std::optional<Timestamp>& answered_at) const {
        if (lists(change)) return false;
        const auto written = current.server_modified_time();
        if (!written) return false;
        if (planned_->written && *written < *planned_->written) return true;
        return answered_at && written->plus(DropboxProvider::kUnlistedBytesHold) <= *answered_at;
    }

    // The bytes are ones this device recorded leaving at the path unlisted,
    // by their SHA-256: from Dropbox's content hash for a file of one block,
    // else read back.
    Result<bool> left_by_this_device(const ResourceChange& change, const std::string& path,
                                     const DropboxMetadata& current) const {
        std::optional<std::string> read_hash;
        for (const std::string& hash : change.own_unlisted_hashes) {
            if (auto expected = dropbox_content_hash_of_listed(hash, current.size.value_or(0))) {
                if (expected == current.content_hash) return true;
                continue;
            }
            if (!read_hash) {
                auto downloaded = client_.download_file(token_, path);
                if (!downloaded) {
                    if (downloaded.error().code == ErrorCode::NotFound) return false;
                    return fail(std::move(downloaded.error()));
                }
                read_hash = hash_bytes_sha256(downloaded->first);
            }
            if (*read_hash == hash) return true;
        }
        return false;
    }

    Result<void> upsert(const ResourceChange& change, const std::string& path, bool is_manifest) {
        DropboxWriteMode mode = DropboxWriteMode::overwrite();
        if (!change.expected_version && !is_manifest && planned_) {
            auto guarded = guarded_mode(change, path);
            if (!guarded) return fail(std::move(guarded.error()));
            mode = std::move(*guarded);
        }
        if (change.expected_version) {
            const std::string& expected = *change.expected_version;
            auto found = look_up(path);
            if (!found) return fail(std::move(found.error()));
            const std::optional<std::string> rev =
                found->metadata ? std::optional<std::string>(found->metadata->rev.value_or("")) : std::nullopt;
            if (is_manifest) {
                // The manifest is only ever written over the version the writer read,
                // and a writer that found none creates it only while there is still none.
                if (!rev && expected == kNoManifestVersion) {
                    mode = DropboxWriteMode::add();
                } else if (rev != std::optional<std::string>(expected)) {
                    return fail(manifest_moved());
                }
                if (auto confirmed = confirm_if_slow(); !confirmed) return confirmed;
            } else {
                auto accepted = accepts(expected, rev);
                if (!accepted) return fail(std::move(accepted.error()));
                if (!*accepted) return fail(stale_revision(change.relative_path, expected, rev));
            }
            if (rev) mode = DropboxWriteMode::update(*rev);
        }
        auto stored = client_.upload_file(token_, path, mode, change.content);
        if (!stored) {
            // A conditional write that lost its race: another device wrote first.
            // Only Dropbox's write conflict means that; a full account or a
            // refused name is reported as what it is.
            if (stored.error().code == ErrorCode::ConflictError) {
                if (is_manifest && change.expected_version) return fail(manifest_moved());
                if (!is_manifest && planned_) return fail(held_by_another_writer(change.relative_path, kept()));
            }
            return fail(std::move(stored.error()));
        }
        if (!is_manifest && mode.kind() == DropboxWriteMode::Kind::Add && stored->rev) {
            created_.push_back({path, *stored->rev, &change});
        }
        if (!is_manifest && planned_) note_sent(change, path, *stored);
        if (is_manifest) landed_ = stored->server_modified_time();
        revision_ = stored->rev;
        ++written_;
        return {};
    }

    // After the manifest landed. A device that took this batch's bytes as
    // abandoned (Dropbox's clock the hold past them) and wrote over them
    // before the manifest landed planned from an older manifest: its own
    // manifest now fails, and no manifest that can commit lists its bytes.
    // So a batch no longer young when its manifest landed looks at each path
    // that manifest lists with its bytes, the oldest last, and puts its bytes
    // back over bytes written before the manifest: the store holds what the
    // manifest lists, and that device meets this edit as a conflict, its own
    // copy intact. Bytes written since may be a device's that planned from
    // this manifest: they stay. A put-back that fails is owed, with those not
    // looked at yet: the manifest stays committed either way.
    std::optional<Unkept> keep_listed(const ResourceChange& manifest) {
        if (sent_.empty() || !landed_) return std::nullopt;
        seen_time(*landed_);
        if (young()) return std::nullopt;
        auto listed = CloudManifest::from_json(manifest.content);
        if (!listed) return std::nullopt;
        std::vector<OwedPutBack> to_keep;  // oldest last
        std::vector<const Sent*> sent_of;
        for (auto sent = sent_.rbegin(); sent != sent_.rend(); ++sent) {
            auto relative = normalize_relative_path(sent->change->relative_path);
            const ManifestResource* entry = relative ? listed->find_resource(*relative) : nullptr;
            if (!entry || dropbox_content_hash_of_listed(entry->hash, entry->size_bytes) != sent->content_hash) {
                continue;
            }
            to_keep.push_back({entry->relative_path, entry->hash, entry->size_bytes, *landed_});
            sent_of.push_back(&*sent);
        }
        for (std::size_t i = 0; i < to_keep.size(); ++i) {
            const Sent& sent = *sent_of[i];
            auto kept = put_back_listed_bytes(client_, token_, sent.path, sent.content_hash, *landed_,
                                              &sent.change->content);
            if (kept) continue;
            AppError error = put_back_failed(to_keep[i].relative_path, kept.error());
            to_keep.erase(to_keep.begin(), to_keep.begin() + static_cast<std::ptrdiff_t>(i));
            return Unkept{std::move(to_keep), std::move(error)};
        }
        return std::nullopt;
    }

    // After a failed batch: the files it created and no manifest lists are
    // removed again (only while they still hold its bytes), so they neither
    // linger unlisted nor stand in another device's way. Dropbox keeps
    // identical bytes another device wrote there at this batch's revision:
    // where the manifest now lists them, that device's manifest lists them,
    // and they stay. Without a manifest to tell, they all stay; this device
    // remembered them as its own, and a later sync takes them back.
    void remove_created() {
        if (created_.empty()) return;
        auto downloaded = download_project_manifest(client_, token_, root_, key_);
        if (!downloaded) return;
        std::optional<CloudManifest> manifest;
        if (*downloaded) {
            auto read = CloudManifest::from_json((*downloaded)->first);
            if (!read) return;
            manifest = std::move(*read);
        }
        for (const Created& created : created_) {
            auto relative = normalize_relative_path(created.change->relative_path);
            const ManifestResource* listed = manifest && relative ? manifest->find_resource(*relative) : nullptr;
            if (listed) {
                const auto listed_hash = dropbox_content_hash_of_listed(listed->hash, listed->size_bytes);
                if (!listed_hash || *listed_hash == dropbox_content_hash(created.change->content)) continue;
            }
            (void)client_.delete_file(token_, created.path, created.rev);
        }
        created_.clear();
    }

    // A deletion that follows this batch's manifest removes only what that
    // manifest stopped listing: what the batch may replace (the bytes the
    // planned manifest listed, those an abandoned batch left, this device's
    // own unlisted ones). Other devices plan from this batch's manifest as
    // soon as it is out and may list the path again; their bytes stay, also
    // when they land between the look and the deletion.
    Result<void> remove_unlisted(const ResourceChange& change, const std::string& path) {
        auto found = look_up(path);
        if (!found) return fail(std::move(found.error()));
        if (!found->metadata) return {};
        const DropboxMetadata& current = *found->metadata;
        auto free = free_to_replace(change, path, current, found->answered_at);
        if (!free) return fail(std::move(free.error()));
        if (!*free) return {};
        auto deleted = client_.delete_file(token_, path, current.rev.value_or(""));
        if (!deleted && deleted.error().code == ErrorCode::ConflictError) return {};
        return counted(std::move(deleted));
    }

    Result<void> remove(const ResourceChange& change, const std::string& path, bool after_manifest) {
        if (!change.expected_version && after_manifest && planned_) return remove_unlisted(change, path);
        if (!change.expected_version) return counted(client_.delete_file(token_, path, std::nullopt));
        const std::string& expected = *change.expected_version;
        auto metadata = client_.get_metadata(token_, path);
        if (!metadata) return fail(std::move(metadata.error()));
        const std::optional<std::string> rev =
            *metadata ? std::optional<std::string>((*metadata)->rev.value_or("")) : std::nullopt;
        auto accepted = accepts(expected, rev);
        if (!accepted) return fail(std::move(accepted.error()));
        if (!rev) {
            // Gone already: done when nothing has moved since the writer looked.
            if (*accepted) return {};
            return fail(AppError::conflict(
                fmt::format("Stale remote version token for '{}': file already deleted", change.relative_path)));
        }
        if (!*accepted) return fail(stale_revision(change.relative_path, expected, rev));
        return counted(client_.delete_file(token_, path, rev));
    }

    const std::optional<std::string>& revision() const { return revision_; }

private:
    struct Sent {
        const ResourceChange* change;  // the batch's, which outlives the run
        std::string path;
        std::string content_hash;  // Dropbox's, of the bytes sent
    };

    // A lookup, its answer's date kept as the latest time Dropbox told.
    Result<DropboxLookup> look_up(const std::string& path) {
        auto found = client_.look_up(token_, path);
        if (found && found->answered_at) seen_time(*found->answered_at);
        return found;
    }

    void seen_time(Timestamp time) {
        if (!latest_time_ || *latest_time_ < time) latest_time_ = time;
    }

    // Bytes the batch stored, to be confirmed before a late manifest lists
    // them. Their hold runs from their server_modified, which Dropbox keeps
    // from before the batch when the bytes were already there.
    void note_sent(const ResourceChange& change, const std::string& path, const DropboxMetadata& stored) {
        const auto written = stored.server_modified_time();
        if (written) {
            seen_time(*written);
            if (!oldest_sent_ || *written < *oldest_sent_) oldest_sent_ = *written;
        } else {
            sent_time_unknown_ = true;
        }
        sent_.push_back({&change, path, dropbox_content_hash(change.content)});
    }

    // Another device may take bytes nobody lists as abandoned once Dropbox's
    // clock is the hold past their server_modified. While the batch's oldest
    // bytes are younger than half the hold, the manifest written next lands
    // before that; a batch older than that first confirms that every path it
    // wrote still holds its bytes, the oldest last, so what the manifest
    // lists is in the store.
    Result<void> confirm_if_slow() {
        if (sent_.empty() || young()) return {};
        for (auto sent = sent_.rbegin(); sent != sent_.rend(); ++sent) {
            auto found = look_up(sent->path);
            if (!found) return fail(std::move(found.error()));
            if (!found->metadata || found->metadata->content_hash != sent->content_hash) {
                return fail(replaced_while_under_way(sent->change->relative_path, kept()));
            }
        }
        return {};
    }

    // Whether the latest time Dropbox told is within half the hold of the batch's oldest bytes.
    bool young() const {
        return !sent_time_unknown_ && oldest_sent_ && latest_time_ &&
               *latest_time_ < oldest_sent_->plus(DropboxProvider::kUnlistedBytesHold / 2);
    }

    Result<void> counted(Result<void> done) {
        if (done) ++written_;
        return done;
    }

    // The changes the batch made that stay made when it fails: the files it
    // created are taken back.
    std::size_t kept() const { return written_ - created_.size(); }

    // The stale kind, worded by whether the batch changed files that stay changed.
    AppError manifest_moved() const {
        return kept() == 0 ? stale_manifest_error(key_) : manifest_moved_after_writes(key_, kept());
    }

    const DropboxClient& client_;
    std::string_view root_;
    std::string_view token_;
    std::string_view key_;
    std::optional<std::optional<std::string>> manifest_rev_;
    std::optional<PlannedManifest> planned_;
    struct Created {
        std::string path;
        std::string rev;
        const ResourceChange* change;  // the batch's, which outlives the run
    };
    std::vector<Created> created_;  // the files this batch created
    std::vector<Sent> sent_;  // the uploads ahead of the manifest, in order
    std::optional<Timestamp> oldest_sent_;
    std::optional<Timestamp> landed_;  // the manifest's server_modified, once it is stored
    bool sent_time_unknown_ = false;
    std::optional<Timestamp> latest_time_;  // the latest time Dropbox answered with, by its clock
    std::optional<std::string> revision_;
    std::size_t written_ = 0;  // uploads and deletes made so far
};

}  // namespace

Result<ChangeBatchOutcome> DropboxProvider::execute_batch(std::string_view access_token, std::string_view project_key,
                                                          const std::vector<ResourceChange>& changes,
                                                          const VersionedManifest* read) const {
    // Nothing is sent while any path of the batch is unusable.
    std::vector<bool> is_manifest;
    is_manifest.reserve(changes.size());
    for (const ResourceChange& change : changes) {
        auto normalized = normalize_relative_path(change.relative_path);
        if (!normalized) return fail(std::move(normalized.error()));
        is_manifest.push_back(change.is_upsert() && *normalized == CloudManifest::kFileName);
    }
    ChangeBatchOutcome outcome;
    if (changes.empty()) return outcome;

    BatchRun run(client_, root_path_, access_token, project_key);
    // A writer commits only against the manifest it planned from: checked before any upload lands.
    std::vector<std::string> paths;
    paths.reserve(changes.size());
    for (const ResourceChange& change : changes) {
        auto path = dropbox_remote_path(root_path_, project_key, change.relative_path);
        if (!path) return fail(std::move(path.error()));
        paths.push_back(std::move(*path));
    }
    for (std::size_t i = 0; i < changes.size(); ++i) {
        if (!is_manifest[i] || !changes[i].expected_version) continue;
        if (auto planned = run.plan_from(*changes[i].expected_version, read); !planned) {
            return fail(std::move(planned.error()));
        }
        if (auto unseen = run.check_deletions(changes, paths); !unseen) return fail(std::move(unseen.error()));
        break;
    }
    const auto committed = [&]() -> Result<ChangeBatchOutcome> {
        if (run.revision()) {
            revision_tokens_->set(std::string(project_key), *run.revision());
            outcome.new_remote_version = run.revision();
        }
        return std::move(outcome);
    };
    bool manifest_sent = false;
    for (std::size_t i = 0; i < changes.size(); ++i) {
        const ResourceChange& change = changes[i];
        const std::string& path = paths[i];
        auto done = change.is_upsert() ? run.upsert(change, path, is_manifest[i]) : run.remove(change, path, manifest_sent);
        if (!done) {
            // What a committed batch owes is answered whatever fails after it.
            if (outcome.put_back_error) return committed();
            // A refused batch takes back what it created; once the manifest has
            // gone out, its answer may be what was lost, and what it lists stays.
            if (is_stale_remote(done.error()) || (!manifest_sent && !is_manifest[i])) run.remove_created();
            return fail(std::move(done.error()));
        }
        manifest_sent = manifest_sent || is_manifest[i];
        outcome.applied_paths.push_back(change.relative_path);
        // The next read of these bytes knows them by their rev, without downloading them.
        if (is_manifest[i] && memory_ && run.revision()) {
            if (auto written = CloudManifest::from_json(change.content)) {
                const std::string where = manifest_memory_key(project_key);
                memory_->remember(where, change.content, *run.revision(),
                                  std::make_shared<const VersionedManifest>(
                                      VersionedManifest{std::move(*written), *run.revision()}));
            }
        }
        if (is_manifest[i] && change.expected_version) {
            // Committed: what the batch made stays. A put-back that failed is
            // answered as owed, and the deletions after the manifest still go.
            if (auto unkept = run.keep_listed(change)) {
                outcome.owed_put_backs = std::move(unkept->owed);
                outcome.put_back_error = std::move(unkept->error);
                outcome.all_applied = false;
            }
        }
    }
    return committed();
}

}  // namespace quillset
