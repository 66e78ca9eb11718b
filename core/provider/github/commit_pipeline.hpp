#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/provider/github/git_requests.hpp"
#include "core/provider/github/github_session.hpp"
#include "core/provider/provider_records.hpp"

namespace quillset {

// One file of a commit: its repository path and its new blob, or no blob to delete it.
struct BlobEntry {
    std::string path;
    std::optional<std::string> sha;
};

// Writes a batch of one project as exactly one commit on the session's
// branch. Refuses a public repository before creating anything, adds the
// repository sentinel to the first commit of a repository that lacks it (an
// empty repository first gets the sentinel alone, see make_first_commit),
// creates each blob once and retries a refused branch move on the new head
// (see commit_on_branch). A "manifest.json" upsert with an expected version
// commits only while the project's manifest blob at the head it builds on is
// that version (else `stale_manifest_error`, nothing moved); the other files'
// expected versions are not compared. The message defaults to
// "Quillset sync: <key> (<n> changes)". An empty batch sends nothing.
Result<ChangeBatchOutcome> commit_changes(const GitHubSession& session, std::string_view project_key,
                                          const std::vector<ResourceChange>& batch,
                                          const std::optional<std::string>& message, Sleeper& sleeper);

// The first path of the batch that the repository layout refuses, before anything is sent.
Result<void> validate_change_paths(std::string_view project_key, const std::vector<ResourceChange>& batch);

// One plain-file entry per blob entry, in order; a delete has a null sha.
std::vector<CreateTreeEntry> build_tree_entries(const std::vector<BlobEntry>& blobs);

// SECURITY_VIOLATION "Repository '<owner>/<repo>' is public. ..."
AppError public_repository_error(std::string_view owner, std::string_view repo);

}  // namespace quillset
