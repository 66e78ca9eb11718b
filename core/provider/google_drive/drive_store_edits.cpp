#include "core/provider/google_drive/drive_store_edits.hpp"

#include "core/common/hashing.hpp"

namespace quillset {

namespace {

// The bytes of the file the marks name, with their SHA-256, when they are still those bytes.
Result<std::optional<std::string>> read_marked(const GoogleDriveClient& client, std::string_view token,
                                               std::string_view marks, std::string& bytes) {
    auto downloaded = client.download_file(token, drive_marked_id(marks));
    if (!downloaded) {
        if (downloaded.error().code == ErrorCode::NotFound) return std::optional<std::string>{};
        return fail(std::move(downloaded.error()));
    }
    if (hash_bytes_md5(*downloaded) != drive_marked_md5(marks)) return std::optional<std::string>{};
    bytes = std::move(*downloaded);
    return std::optional<std::string>(hash_bytes_sha256(bytes));
}

}  // namespace

Result<std::optional<std::string>> drive_content_sha256(const GoogleDriveClient& client, std::string_view token,
                                                        const DriveFile& file, std::string* bytes) {
    std::string read;
    auto sha = read_marked(client, token, drive_file_marks(file), read);
    if (sha && *sha && bytes != nullptr) *bytes = std::move(read);
    return sha;
}

Result<DriveStoreEdits> drive_store_edits(const GoogleDriveClient& client, std::string_view token,
                                          const CloudManifest& manifest, std::chrono::seconds hold,
                                          DriveFolderLook& looked,
                                          std::map<std::string, std::pair<std::string, std::string>>& read) {
    DriveStoreEdits found;
    for (const ManifestResource& resource : manifest.tracked_resources) {
        auto file = looked.look.files.find(resource.relative_path);
        if (file == looked.look.files.end()) {  // gone: stays listed, for a device holding it to put back
            found.missing.push_back(resource.relative_path);
            continue;
        }
        LookedFile& at = file->second;
        if (at.content_hash.empty()) {
            std::string bytes;
            auto sha = read_marked(client, token, at.marks, bytes);
            if (!sha) return fail(std::move(sha.error()));
            if (!*sha) continue;  // changed while read: the next look takes it
            at.content_hash = std::move(**sha);
            looked.changed = true;
            read.insert_or_assign(resource.relative_path, std::pair(at.marks, std::move(bytes)));
        }
        if (lists_content(resource.hash, at.content_hash)) continue;
        if (!at.written_at || !looked.answered_at || !hold_has_passed(*at.written_at, hold, *looked.answered_at)) {
            found.held.push_back({resource.relative_path,
                                  at.written_at && looked.answered_at ? hold_left(*at.written_at, hold, *looked.answered_at)
                                                                      : hold});
            continue;
        }
        found.edits.push_back({resource.relative_path, at.content_hash, at.size_bytes});
    }
    return found;
}

}  // namespace quillset
