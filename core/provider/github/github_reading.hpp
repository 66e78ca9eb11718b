#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/provider/github/git_records.hpp"
#include "core/provider/github/github_session.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// The project's manifest at the branch head, merged with the project's files
// as they are in the repository (files edited on GitHub directly show up as
// changed entries). When the repository holds files of the project but no
// manifest, a manifest is made up for them; none when it holds neither, or
// the branch does not exist.
Result<std::optional<CloudManifest>> read_project_manifest(const GitHubSession& session, std::string_view project_key,
                                                           const Clock& clock = SystemClock::instance());

// The same with its version: the sha of the project's folder at that head,
// which moves with every file of it as well as its manifest, so a commit
// planned from it never goes over a file edited on GitHub meanwhile;
// `kNoManifestVersion` when there is no "manifest.json" (also when a manifest
// was made up for files alone).
Result<VersionedManifest> read_versioned_project_manifest(const GitHubSession& session, std::string_view project_key,
                                                          const Clock& clock = SystemClock::instance());

// The version of a project's manifest in a branch listing (its path given).
std::string project_manifest_version(const GitTree& listing, std::string_view manifest_path);

// One file of the project at the branch head; NotFound when the tree does not hold it.
Result<std::string> read_project_resource(const GitHubSession& session, std::string_view project_key,
                                          std::string_view relative_path);

}  // namespace quillset
