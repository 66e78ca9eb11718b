// Carries a batch of writes and deletions out in a project's Drive folder, one after the other.
#include <algorithm>
#include <iterator>
#include <mutex>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/provider/google_drive/drive_look.hpp"
#include "core/provider/google_drive/drive_store_edits.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/remote_version.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/provider/google_drive/batch_rollback.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"

namespace quillset {
namespace {

// The revision token of a written file: its head revision, else its version.
std::optional<std::string> revision_token(const DriveFile& file) {
    if (file.headRevisionId) return file.headRevisionId;
    if (file.version) return file.version->text;
    return std::nullopt;
}

bool is_manifest_path(std::string_view relative_path) {
    auto normalized = normalize_relative_path(relative_path);
    return normalized && *normalized == CloudManifest::kFileName;
}

AppError manifest_moved_error(std::string_view project_key) {
    return AppError(ErrorCode::StaleRemoteError,
                    fmt::format("The manifest of project '{}' on Google Drive changed while this batch was written",
                                project_key));
}

// Drive has no conditional upload, so another writer can land between the check
// of the manifest and this write. The revision list shows it: the revision
// before this write (this run's own repeated uploads aside) must be the one the
// run checked. When it is not, that writer's manifest is put back, unless a
// third writer has already built on this one, and the batch is stale.
Result<void> undo_manifest_overwrite(const GoogleDriveClient& client, std::string_view token, const DriveFile& written,
                                     const std::string& checked_revision, std::string_view project_key) {
    if (!written.headRevisionId) return {};
    auto revisions = client.list_revisions(token, written.id);
    if (!revisions) return fail(std::move(revisions.error()));
    const auto mine = std::ranges::find(*revisions, *written.headRevisionId, &DriveRevision::id);
    if (mine == revisions->end()) return {};  // no longer kept: nothing to compare against
    auto before = mine;
    while (before != revisions->begin()) {
        --before;
        if (before->md5Checksum && before->md5Checksum == mine->md5Checksum) continue;
        if (before->id == checked_revision) return {};
        if (std::next(mine) == revisions->end()) {
            auto overwritten = client.download_revision(token, written.id, before->id);
            if (!overwritten) return fail(std::move(overwritten.error()));
            if (auto restored = client.update_file_content(token, written.id, *overwritten); !restored) {
                return fail(std::move(restored.error()));
            }
        } else {
            log_warn("quillset_core::google_drive",
                     "The manifest of project '{}' was written over another device's and built on since", project_key);
        }
        return fail(manifest_moved_error(project_key));
    }
    return {};
}

}  // namespace

std::string manifest_version_token(const std::optional<DriveFile>& manifest_file) {
    if (!manifest_file) return std::string(kNoManifestVersion);
    return revision_token(*manifest_file).value_or(manifest_file->id);
}

// Drive's uploads are not conditional: a batch that fails once its files are
// written, while another device's manifest replaced the one it planned from,
// has put its bytes over files that manifest lists. They give way to it. Files
// a failed batch created that no manifest lists are removed either way.
void GoogleDriveProvider::give_way_if_manifest_moved(std::string_view token, std::string_view folder_id,
                                                     std::string_view project_key, std::string_view planned_manifest,
                                                     const std::vector<DriveBatchWrite>& writes) const {
    auto now = manifest_in_folder(token, folder_id);
    if (!now) {
        log_warn("quillset_core::google_drive", "The failed batch of project '{}' is left as written: {}", project_key,
                 now.error().message);
        return;
    }
    if (now->version != planned_manifest) {
        roll_back_lost_batch(client_, token, now->manifest, writes);
        return;
    }
    // Nothing replaced it: the next sync builds on the files it wrote over,
    // but a file it created and no manifest lists would only linger unlisted.
    std::vector<DriveBatchWrite> created;
    std::ranges::copy_if(writes, std::back_inserter(created), &DriveBatchWrite::created);
    roll_back_lost_batch(client_, token, now->manifest, created);
}

std::optional<std::string> GoogleDriveProvider::cached_batch_token(std::string_view project_key) const {
    std::shared_lock lock(revision_token_cache_->mutex);
    const auto found = revision_token_cache_->value.find(project_key);
    if (found == revision_token_cache_->value.end()) return std::nullopt;
    return found->second;
}

namespace {

AppError held_on_drive(std::string_view relative_path) {
    return {ErrorCode::StaleRemoteError,
            fmt::format("'{}' on Google Drive holds bytes another device may still be writing; nothing was "
                        "committed, and the next sync will try again",
                        relative_path)};
}

}  // namespace

Result<std::map<std::string, std::optional<DriveFile>>> GoogleDriveProvider::check_written_over(
    std::string_view token, std::string_view folder_id, const std::vector<ResourceChange>& changes,
    const VersionedManifest& read, const StoreLook* look) const {
    std::map<std::string, std::optional<DriveFile>> found_at;
    if (!read.manifest) return found_at;
    for (const ResourceChange& change : changes) {
        auto path = normalize_relative_path(change.relative_path);
        if (!path || *path == CloudManifest::kFileName) continue;
        const ManifestResource* listed = read.manifest->find_resource(*path);
        // Files at paths no manifest lists stay as they are today.
        if (listed == nullptr) continue;
        auto found = find_file_in_folder(token, folder_id, *path);
        if (!found) return fail(std::move(found.error()));
        found_at.insert_or_assign(change.relative_path, *found);
        if (!*found) continue;
        const DriveFile& file = **found;
        if (change.is_upsert() && file.md5Checksum == hash_bytes_md5(change.content)) continue;
        std::optional<std::string> sha;
        if (look != nullptr) {
            const auto seen = look->files.find(*path);
            if (seen != look->files.end() && seen->second.marks == drive_file_marks(file) &&
                !seen->second.content_hash.empty()) {
                sha = seen->second.content_hash;
            }
        }
        if (!sha) {
            auto read_now = drive_content_sha256(client_, token, file);
            if (!read_now) return fail(std::move(read_now.error()));
            sha = std::move(*read_now);
        }
        if (sha && may_replace(change, listed->hash, *sha)) continue;
        if (std::ranges::find(read.held, *path, &HeldFile::relative_path) != read.held.end()) {
            return fail(held_on_drive(change.relative_path));
        }
        return fail(store_file_changed_error(change.relative_path));
    }
    return found_at;
}

void GoogleDriveProvider::note_written(std::string_view project_key,
                                       const std::vector<std::pair<std::string, LookedFile>>& written) const {
    const auto& looks = store_looks();
    if (!looks || written.empty()) return;
    auto kept = looks->recall(project_key);
    if (!kept) return;
    StoreLook look = *kept;
    for (const auto& [path, file] : written) {
        LookedFile noted = file;
        if (const auto seen = look.files.find(path); seen != look.files.end()) {
            noted.listed_hash = seen->second.listed_hash;
            noted.listed_since = seen->second.listed_since;
        }
        look.files.insert_or_assign(path, std::move(noted));
    }
    looks->keep(project_key, std::move(look));
}

namespace {

// What the look keeps of a file this batch wrote: Drive's marks of it and the hash of the bytes sent.
LookedFile written_file(const DriveFile& file, std::string_view content) {
    LookedFile looked{.marks = drive_file_marks(file), .content_hash = hash_bytes_sha256(content),
                      .size_bytes = content.size()};
    if (file.modifiedTime) looked.written_at = Timestamp::parse_rfc3339(*file.modifiedTime);
    return looked;
}

}  // namespace

Result<ChangeBatchOutcome> GoogleDriveProvider::push_changes(std::string_view token, std::string_view project_key,
                                                             const std::vector<ResourceChange>& changes,
                                                             const VersionedManifest* read,
                                                             const StoreLook* look) const {
    if (changes.empty()) return ChangeBatchOutcome::empty();
    auto folder = ensure_folder_path(token, project_key);
    if (!folder) return fail(std::move(folder.error()));

    const auto find_manifest = [&] { return find_file_in_folder(token, *folder, CloudManifest::kFileName); };
    // The manifest as the run found it: its write goes ahead only while it is still that file at that revision.
    std::optional<std::optional<DriveFile>> manifest_seen;
    std::string planned_manifest;
    const auto manifest_change = std::ranges::find_if(
        changes, [](const ResourceChange& c) { return c.is_upsert() && is_manifest_path(c.relative_path); });
    if (manifest_change != changes.end()) {
        auto manifest = find_manifest();
        if (!manifest) return fail(std::move(manifest.error()));
        manifest_seen = std::move(*manifest);
        planned_manifest = manifest_version_token(*manifest_seen);
        // A writer commits only against the manifest it planned from; checked before anything is written.
        if (manifest_change->expected_version && *manifest_change->expected_version != planned_manifest) {
            return fail(stale_manifest_error(project_key));
        }
    }
    // Drive's uploads are not conditional: every file the batch would write
    // over or delete at a listed path is compared with what the writer read
    // before anything is written.
    std::map<std::string, std::optional<DriveFile>> found_before;
    if (manifest_seen && manifest_change->expected_version && read != nullptr && read->version == planned_manifest) {
        auto checked = check_written_over(token, *folder, changes, *read, look);
        if (!checked) return fail(std::move(checked.error()));
        found_before = std::move(*checked);
    }
    std::vector<std::pair<std::string, LookedFile>> written_files;

    ChangeBatchOutcome outcome;
    std::optional<std::string> current;
    std::vector<DriveBatchWrite> data_writes;
    bool manifest_committed = false;
    const auto failed = [&](AppError error) -> Result<ChangeBatchOutcome> {
        if (manifest_seen && !manifest_committed && !data_writes.empty()) {
            give_way_if_manifest_moved(token, *folder, project_key, planned_manifest, data_writes);
        } else {
            note_written(project_key, written_files);
        }
        return fail(std::move(error));
    };
    for (const ResourceChange& change : changes) {
        auto found = [&]() -> Result<std::optional<DriveFile>> {
            if (auto known = found_before.extract(change.relative_path)) return std::move(known.mapped());
            return find_file_in_folder(token, *folder, change.relative_path);
        }();
        if (!found) return failed(std::move(found.error()));

        if (change.is_delete()) {
            if (*found) {
                if (auto removed = client_.delete_file(token, (*found)->id); !removed) {
                    return failed(std::move(removed.error()));
                }
            }
            outcome.applied_paths.push_back(change.relative_path);
            continue;
        }

        // The manifest's own write is checked against the revision the run found, below.
        const bool manifest_write = manifest_seen && is_manifest_path(change.relative_path);
        if (*found && change.expected_version && !manifest_write) {
            const std::string& expected = *change.expected_version;
            bool current_enough = (*found)->headRevisionId == expected || (*found)->id == expected ||
                                  cached_batch_token(project_key) == expected;
            // A sync records its batch's token (the manifest's revision) for every file it wrote.
            if (!current_enough) {
                auto manifest = find_manifest();
                if (!manifest) return failed(std::move(manifest.error()));
                current_enough = *manifest && revision_token(**manifest) == expected;
            }
            if (!current_enough) {
                return failed(stale_remote_version_error(change.relative_path, expected, (*found)->headRevisionId));
            }
        }

        if (manifest_write) {
            const std::optional<DriveFile>& seen = *manifest_seen;
            const bool same = seen.has_value() == found->has_value() &&
                              (!seen || (seen->id == (*found)->id && seen->headRevisionId == (*found)->headRevisionId));
            if (!same) return failed(manifest_moved_error(project_key));
        }

        Result<DriveFile> written = DriveFile{};
        if (*found) {
            written = client_.update_file_content(token, (*found)->id, change.content);
        } else {
            auto place = ensure_parent_folders(token, *folder, change.relative_path);
            if (!place) return failed(std::move(place.error()));
            written = client_.create_file(token, place->second, place->first, change.content);
        }
        if (!written) return failed(std::move(written.error()));
        if (manifest_write && !*found) {
            // Two devices can both create the manifest; readers take the older, so the newer gives way.
            auto oldest = find_manifest();
            if (!oldest) return failed(std::move(oldest.error()));
            if (*oldest && (*oldest)->id != written->id) {
                if (auto removed = client_.delete_file(token, written->id); !removed) {
                    return failed(std::move(removed.error()));
                }
                return failed(manifest_moved_error(project_key));
            }
        }
        if (manifest_write && *found && (*found)->headRevisionId) {
            auto undone = undo_manifest_overwrite(client_, token, *written, *(*found)->headRevisionId, project_key);
            if (!undone) return failed(std::move(undone.error()));
        }
        current = revision_token(*written);
        if (manifest_write) {
            // The run's own write is the revision a later write of the manifest in this batch expects.
            manifest_seen = std::optional<DriveFile>(*written);
            manifest_committed = true;
        } else {
            data_writes.push_back({change.relative_path, written->id, !found->has_value(), written->headRevisionId});
            if (auto path = normalize_relative_path(change.relative_path)) {
                written_files.emplace_back(std::move(*path), written_file(*written, change.content));
            }
        }
        outcome.applied_paths.push_back(change.relative_path);
    }

    note_written(project_key, written_files);
    if (!current) current = fmt::format("gdrive-{}", std::max<std::int64_t>(0, clock_->now().unix_millis()));
    {
        std::unique_lock lock(revision_token_cache_->mutex);
        revision_token_cache_->value.insert_or_assign(std::string(project_key), *current);
    }
    outcome.new_remote_version = std::move(current);
    return outcome;
}

}  // namespace quillset
