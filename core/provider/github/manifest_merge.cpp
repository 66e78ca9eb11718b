#include "core/provider/github/manifest_merge.hpp"

#include <unordered_set>

#include "core/common/hashing.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {
namespace {

nlohmann::json direct_edit_metadata(const std::string& blob_sha) {
    nlohmann::json metadata = nlohmann::json::object();
    metadata[std::string(kGitHubBlobShaKey)] = blob_sha;
    metadata[std::string(kOriginKey)] = kDirectRemoteEditOrigin;
    return metadata;
}

bool records_blob(const ManifestResource& resource, const std::string& blob_sha) {
    if (!resource.metadata || !resource.metadata->is_object()) return false;
    const auto found = resource.metadata->find(kGitHubBlobShaKey);
    return found != resource.metadata->end() && found->is_string() && found->get_ref<const std::string&>() == blob_sha;
}

ContextResourceType kind_of_new_file(std::string_view relative_path) {
    auto parsed = ContextResourceType::parse(relative_path);
    return parsed ? std::move(*parsed) : ContextResourceType::file();
}

void merge_file(CloudManifest& manifest, std::string_view relative_path, const std::string& blob_sha,
                const BlobDownload& download, const Clock& clock) {
    const ManifestResource* known = manifest.find_resource(relative_path);
    if (known != nullptr && records_blob(*known, blob_sha)) return;

    auto bytes = download(blob_sha);
    if (!bytes) return;
    std::string digest = hash_bytes_sha256(*bytes);

    if (known != nullptr) {
        if (digest == known->hash) return;
        ManifestResource changed = *known;
        changed.hash = std::move(digest);
        changed.size_bytes = bytes->size();
        changed.modified_at = clock.now();
        changed.metadata = direct_edit_metadata(blob_sha);
        (void)manifest.upsert_resource(std::move(changed), clock);
        return;
    }

    auto added = ManifestResource::create(relative_path, kind_of_new_file(relative_path), std::move(digest),
                                          bytes->size(), clock.now());
    if (!added) return;
    added->metadata = direct_edit_metadata(blob_sha);
    (void)manifest.upsert_resource(std::move(*added), clock);
}

}  // namespace

bool merge_repository_files(CloudManifest& manifest, const GitTree& listing, std::string_view project_prefix,
                            const BlobDownload& download, const Clock& clock) {
    bool met_eligible_file = false;
    for (const GitTreeItem& item : listing.tree) {
        if (!item.path.starts_with(project_prefix) || item.type != "blob") continue;
        const std::string_view relative = std::string_view(item.path).substr(project_prefix.size());
        if (relative == CloudManifest::kFileName || is_ignored_path(relative)) continue;
        if (!item.sha || item.sha->empty()) continue;
        met_eligible_file = true;
        merge_file(manifest, relative, *item.sha, download, clock);
    }
    return met_eligible_file;
}

std::vector<std::string> listed_without_blob(const CloudManifest& manifest, const GitTree& listing,
                                             std::string_view project_prefix) {
    std::unordered_set<std::string_view> blobs;
    for (const GitTreeItem& item : listing.tree) {
        if (item.type != "blob" || !item.path.starts_with(project_prefix)) continue;
        blobs.insert(std::string_view(item.path).substr(project_prefix.size()));
    }
    std::vector<std::string> missing;
    for (const ManifestResource& resource : manifest.tracked_resources) {
        if (!blobs.contains(resource.relative_path)) missing.push_back(resource.relative_path);
    }
    return missing;
}

}  // namespace quillset
