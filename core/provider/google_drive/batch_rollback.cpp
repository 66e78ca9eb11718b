#include "core/provider/google_drive/batch_rollback.hpp"

#include <cstddef>
#include <ranges>

#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"

namespace quillset {
namespace {

constexpr std::string_view kRollbackLogTarget = "quillset_core::google_drive";
// How far back a listed version is looked for; the winner's is normally the one
// before ours.
constexpr std::size_t kRevisionsSearched = 10;

const ManifestResource* listed_resource(const CloudManifest& manifest, std::string_view relative_path) {
    const auto normalized = normalize_relative_path(relative_path);
    return normalized ? manifest.find_resource(*normalized) : nullptr;
}

// The file's revisions, oldest first, unless a newer revision than this
// batch's is on it: another device's write, made after the manifest was read
// and perhaps listed by now, which stays.
std::optional<std::vector<DriveRevision>> revisions_ending_in_ours(const GoogleDriveClient& client,
                                                                   std::string_view token,
                                                                   const DriveBatchWrite& write) {
    auto revisions = client.list_revisions(token, write.file_id);
    if (!revisions) {
        log_warn(kRollbackLogTarget, "Could not list the revisions of '{}' to undo a lost batch: {}", write.relative_path,
                 revisions.error().message);
        return std::nullopt;
    }
    if (write.revision && !revisions->empty() && revisions->back().id != *write.revision) return std::nullopt;
    return std::move(*revisions);
}

// Makes the file hold the listed bytes again when a recent revision has them.
void restore_listed_revision(const GoogleDriveClient& client, std::string_view token, const DriveBatchWrite& write,
                             const std::string& listed_hash) {
    auto revisions = revisions_ending_in_ours(client, token, write);
    if (!revisions) return;
    std::size_t searched = 0;
    for (auto revision = revisions->rbegin(); revision != revisions->rend() && searched < kRevisionsSearched;
         ++revision, ++searched) {
        auto bytes = client.download_revision(token, write.file_id, revision->id);
        if (!bytes) {
            log_warn(kRollbackLogTarget, "Could not read a revision of '{}' to undo a lost batch: {}", write.relative_path,
                     bytes.error().message);
            return;
        }
        if (hash_bytes_sha256(*bytes) != listed_hash) continue;
        if (revision == revisions->rbegin()) return;  // already the listed bytes
        if (auto restored = client.update_file_content(token, write.file_id, *bytes); !restored) {
            log_warn(kRollbackLogTarget, "Could not put back the listed bytes of '{}': {}", write.relative_path,
                     restored.error().message);
        }
        return;
    }
    log_warn(kRollbackLogTarget, "No recent revision of '{}' holds the bytes its manifest lists", write.relative_path);
}

}  // namespace

void roll_back_lost_batch(const GoogleDriveClient& client, std::string_view token,
                          const std::optional<CloudManifest>& current_manifest,
                          const std::vector<DriveBatchWrite>& writes) {
    for (const DriveBatchWrite& write : writes | std::views::reverse) {
        const ManifestResource* listed =
            current_manifest ? listed_resource(*current_manifest, write.relative_path) : nullptr;
        if (write.created) {
            // Drive allows two files of one name; readers take the older, which may be this one.
            if (listed) {
                auto bytes = client.download_file(token, write.file_id);
                if (!bytes) {
                    log_warn(kRollbackLogTarget, "Could not read '{}' to undo a lost batch: {}", write.relative_path,
                             bytes.error().message);
                    continue;
                }
                if (hash_bytes_sha256(*bytes) == listed->hash) continue;  // the winner listed these bytes
            }
            if (!revisions_ending_in_ours(client, token, write)) continue;
            if (auto removed = client.delete_file(token, write.file_id); !removed) {
                log_warn(kRollbackLogTarget, "Could not delete '{}' written by a lost batch: {}", write.relative_path,
                         removed.error().message);
            }
        } else if (listed) {
            restore_listed_revision(client, token, write, listed->hash);
        }
    }
}

}  // namespace quillset
