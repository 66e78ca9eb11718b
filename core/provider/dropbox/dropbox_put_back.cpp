#include "core/provider/dropbox/dropbox_put_back.hpp"

#include <fmt/format.h>

#include "core/domain/manifest.hpp"
#include "core/provider/dropbox/dropbox_content_hash.hpp"
#include "core/provider/dropbox/dropbox_manifest_file.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"
#include "core/provider/dropbox/dropbox_provider.hpp"

namespace quillset {

Result<bool> put_back_listed_bytes(const DropboxClient& client, std::string_view token, const std::string& path,
                                   std::string_view listed_content_hash, Timestamp listed_at,
                                   const std::string* bytes, std::optional<Timestamp> until) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto found = client.look_up(token, path);
        if (!found) return fail(std::move(found.error()));
        if (!found->metadata || found->metadata->content_hash == listed_content_hash) return true;
        const auto written = found->metadata->server_modified_time();
        if (!written || !(*written < listed_at)) return true;
        if (until && (!found->answered_at || !(*found->answered_at < *until))) return false;
        if (!bytes) return false;
        const DropboxWriteMode over_found = DropboxWriteMode::update(found->metadata->rev.value_or(""));
        auto stored = client.upload_file(token, path, over_found, *bytes);
        if (stored) return true;
        if (stored.error().code != ErrorCode::ConflictError) return fail(std::move(stored.error()));
    }
    return true;
}

Result<bool> put_back_owed(const DropboxClient& client, std::string_view root, std::string_view token,
                           std::string_view project_key, const OwedPutBack& owed,
                           const std::optional<std::string>& bytes) {
    auto path = dropbox_remote_path(root, project_key, owed.relative_path);
    if (!path) return fail(std::move(path.error()));
    auto downloaded = download_project_manifest(client, token, root, project_key);
    if (!downloaded) return fail(put_back_failed(owed.relative_path, downloaded.error()));
    if (!*downloaded) return true;
    // Moved on: the manifest no longer lists those bytes there (one that
    // cannot be read lists nothing a put-back could restore).
    auto manifest = CloudManifest::from_json((*downloaded)->first);
    if (!manifest) return true;
    const ManifestResource* listed = manifest->find_resource(owed.relative_path);
    if (!listed || listed->hash != owed.content_hash) return true;

    std::optional<std::string> content_hash = dropbox_content_hash_of_listed(listed->hash, listed->size_bytes);
    if (!content_hash && bytes) content_hash = dropbox_content_hash(*bytes);
    if (!content_hash) return false;
    const Timestamp until = owed.listed_at.plus(DropboxProvider::kUnlistedBytesHold / 2);
    auto settled =
        put_back_listed_bytes(client, token, *path, *content_hash, owed.listed_at, bytes ? &*bytes : nullptr, until);
    if (!settled) return fail(put_back_failed(owed.relative_path, settled.error()));
    return *settled;
}

AppError put_back_failed(std::string_view relative_path, const AppError& cause) {
    return AppError(cause.code,
                    fmt::format("Dropbox may hold another device's bytes of '{}' in place of the version this "
                                "device's manifest lists; putting that version back failed, and the next sync tries "
                                "again: {}",
                                relative_path, cause.message),
                    cause.details)
        .because(cause.reason);
}

}  // namespace quillset
