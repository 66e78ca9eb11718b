#include "core/provider/github/github_reading.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/unicode.hpp"
#include "core/common/uuid.hpp"
#include "core/provider/github/branch_reading.hpp"
#include "core/provider/github/manifest_merge.hpp"
#include "core/provider/github/remote_layout.hpp"

namespace quillset {
namespace {

Result<CloudManifest> download_manifest(const GitHubSession& session, const std::string& blob_sha) {
    auto bytes = session.client.get_blob(session.token, session.owner(), session.repo(), blob_sha);
    if (!bytes) return fail(std::move(bytes.error()));
    if (!unicode::is_valid_utf8(*bytes)) {
        return fail(ErrorCode::SerializationError,
                    "Invalid UTF-8 in remote manifest.json: " + unicode::describe_invalid_utf8(*bytes));
    }
    return CloudManifest::from_json(*bytes);
}

}  // namespace

Result<std::optional<CloudManifest>> read_project_manifest(const GitHubSession& session, std::string_view project_key,
                                                           const Clock& clock) {
    auto read = read_versioned_project_manifest(session, project_key, clock);
    if (!read) return fail(std::move(read.error()));
    return std::move(read->manifest);
}

Result<VersionedManifest> read_versioned_project_manifest(const GitHubSession& session, std::string_view project_key,
                                                          const Clock& clock) {
    auto manifest_path = remote_manifest_path(project_key);
    if (!manifest_path) return fail(std::move(manifest_path.error()));
    auto project_root = remote_project_root(project_key);
    if (!project_root) return fail(std::move(project_root.error()));
    const auto none = [] { return VersionedManifest{std::nullopt, std::string(kNoManifestVersion)}; };

    auto listing = read_branch_tree(session);
    if (!listing) {
        if (listing.error().branch_missing) return none();
        return fail(std::move(listing.error().error));
    }

    const GitTreeItem* manifest_entry = find_tree_entry(*listing, *manifest_path);
    auto working = manifest_entry != nullptr && manifest_entry->sha
                       ? download_manifest(session, *manifest_entry->sha)
                       : CloudManifest::create(project_key, std::nullopt, uuid::new_v4(), clock);
    if (!working) return fail(std::move(working.error()));

    const BlobDownload download = [&session](std::string_view sha) {
        return session.client.get_blob(session.token, session.owner(), session.repo(), sha);
    };
    const bool met_files = merge_repository_files(*working, *listing, *project_root + "/", download, clock);
    if (manifest_entry == nullptr && !met_files) return none();
    VersionedManifest read{std::move(*working), project_manifest_version(*listing, *manifest_path)};
    read.missing = listed_without_blob(*read.manifest, *listing, *project_root + "/");
    return read;
}

std::string project_manifest_version(const GitTree& listing, std::string_view manifest_path) {
    const GitTreeItem* manifest_entry = find_tree_entry(listing, manifest_path);
    if (manifest_entry == nullptr || !manifest_entry->sha) return std::string(kNoManifestVersion);
    const std::size_t slash = manifest_path.rfind('/');
    const GitTreeItem* folder =
        slash == std::string_view::npos ? nullptr : find_tree_entry(listing, manifest_path.substr(0, slash));
    return folder != nullptr && folder->sha ? *folder->sha : *manifest_entry->sha;
}

Result<std::string> read_project_resource(const GitHubSession& session, std::string_view project_key,
                                          std::string_view relative_path) {
    auto resource_path = remote_resource_path(project_key, relative_path);
    if (!resource_path) return fail(std::move(resource_path.error()));

    auto listing = read_branch_tree(session);
    if (!listing) return fail(std::move(listing.error().error));  // a missing branch included
    const GitTreeItem* entry = find_tree_entry(*listing, *resource_path);
    if (entry == nullptr || !entry->sha) {
        return fail(ErrorCode::NotFound, fmt::format("Resource '{}' not found in remote repository at '{}'",
                                                     relative_path, *resource_path));
    }
    return session.client.get_blob(session.token, session.owner(), session.repo(), *entry->sha);
}

}  // namespace quillset
