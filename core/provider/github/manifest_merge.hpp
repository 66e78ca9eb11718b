#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/provider/github/git_records.hpp"

namespace quillset {

// The metadata key of a manifest entry that the merge wrote beside its origin
// (`kOriginKey`): the blob the entry describes.
inline constexpr std::string_view kGitHubBlobShaKey = "github_blob_sha";

using BlobDownload = std::function<Result<std::string>(std::string_view sha)>;

// Brings `manifest` up to date with the project's files in a branch listing:
// every blob under `project_prefix` ("projects/<key>/") except the project's
// own manifest and ignored paths. A file recorded with its current blob sha
// costs no download; a changed or new file gets its digest, size, now as its
// time and exactly the two metadata keys above. Entries are only added or
// updated, never removed; a failed download or a refused entry skips that file.
// Answers whether the listing held any such file.
bool merge_repository_files(CloudManifest& manifest, const GitTree& listing, std::string_view project_prefix,
                            const BlobDownload& download, const Clock& clock);

// The paths `manifest` lists that the listing holds no blob for under `project_prefix`.
std::vector<std::string> listed_without_blob(const CloudManifest& manifest, const GitTree& listing,
                                             std::string_view project_prefix);

}  // namespace quillset
