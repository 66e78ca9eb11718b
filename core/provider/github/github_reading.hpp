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

// The same with its version: the blob sha of the project's "manifest.json" at
// that head, `kNoManifestVersion` when there is none (also when a manifest was
// made up for files alone).
Result<VersionedManifest> read_versioned_project_manifest(const GitHubSession& session, std::string_view project_key,
                                                          const Clock& clock = SystemClock::instance());

// The version of a project's manifest from its tree entry, if any.
std::string manifest_blob_version(const GitTreeItem* manifest_entry);

// One file of the project at the branch head; NotFound when the tree does not hold it.
Result<std::string> read_project_resource(const GitHubSession& session, std::string_view project_key,
                                          std::string_view relative_path);

}  // namespace quillset
