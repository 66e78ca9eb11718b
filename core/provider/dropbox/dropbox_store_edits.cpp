#include "core/provider/dropbox/dropbox_store_edits.hpp"

#include "core/common/hashing.hpp"
#include "core/provider/dropbox/dropbox_content_hash.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"

namespace quillset {

Result<DropboxStoreEdits> dropbox_store_edits(const DropboxClient& client, std::string_view token,
                                              std::string_view folder, const CloudManifest& manifest,
                                              std::optional<Timestamp> manifest_landed, DropboxFolderLook& looked) {
    DropboxStoreEdits found;
    const auto hold = std::chrono::duration_cast<std::chrono::seconds>(DropboxProvider::kUnlistedBytesHold);
    for (const ManifestResource& resource : manifest.tracked_resources) {
        auto file = looked.look.files.find(dropbox_look_key(resource.relative_path));
        if (file == looked.look.files.end()) {  // gone: stays listed, for a device holding it to put back
            found.missing.push_back(resource.relative_path);
            continue;
        }
        LookedFile& at = file->second;
        if (at.listed_hash != resource.hash) {
            at.listed_hash = resource.hash;
            at.listed_since = manifest_landed ? manifest_landed : looked.answered_at;
            looked.changed = true;
        }
        const std::string_view stored = dropbox_marked_content_hash(at.marks);
        const auto listed = dropbox_content_hash_of_listed(resource.hash, resource.size_bytes);
        if (listed ? *listed == stored : !at.content_hash.empty() && lists_content(resource.hash, at.content_hash)) {
            continue;
        }
        // Another device's batch under way, or a put-back owed, may still list other bytes here.
        Timestamp since = at.written_at.value_or(Timestamp());
        if (at.listed_since && since < *at.listed_since) since = *at.listed_since;
        if (!at.written_at || !looked.answered_at || !hold_has_passed(since, hold, *looked.answered_at)) {
            found.held.push_back({resource.relative_path, looked.answered_at ? hold_left(since, hold, *looked.answered_at)
                                                                             : hold});
            continue;
        }
        if (at.content_hash.empty()) {
            auto bytes = client.download_file(token, std::string(folder) + "/" + resource.relative_path);
            if (!bytes) {
                if (bytes.error().code == ErrorCode::NotFound) continue;
                return fail(std::move(bytes.error()));
            }
            // Changed again since the listing: the next look takes it.
            if (bytes->second.content_hash != std::optional<std::string>(std::string(stored))) continue;
            at.content_hash = hash_bytes_sha256(bytes->first);
            looked.changed = true;
        }
        if (lists_content(resource.hash, at.content_hash)) continue;
        found.edits.push_back({resource.relative_path, at.content_hash, at.size_bytes});
    }
    return found;
}

}  // namespace quillset
