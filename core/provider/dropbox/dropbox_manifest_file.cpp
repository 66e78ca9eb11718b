#include "core/provider/dropbox/dropbox_manifest_file.hpp"

#include "core/domain/manifest.hpp"
#include "core/provider/dropbox/dropbox_paths.hpp"

namespace quillset {

Result<std::optional<std::pair<std::string, DropboxMetadata>>> download_project_manifest(
    const DropboxClient& client, std::string_view token, std::string_view root, std::string_view project_key) {
    auto path = dropbox_remote_path(root, project_key, CloudManifest::kFileName);
    if (!path) return fail(std::move(path.error()));
    auto downloaded = client.download_file(token, *path);
    if (downloaded) return std::optional(std::move(*downloaded));
    if (downloaded.error().code == ErrorCode::NotFound) return std::nullopt;
    return fail(std::move(downloaded.error()));
}

}  // namespace quillset
