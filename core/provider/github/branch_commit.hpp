#pragma once

#include <string>
#include <vector>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/provider/github/git_requests.hpp"
#include "core/provider/github/github_session.hpp"

namespace quillset {

inline constexpr int kBranchMoveAttempts = 5;

// A commit that writes a project's manifest only over the version its writer read.
struct ManifestExpectation {
    std::string project_key;
    std::string manifest_path;  // the manifest's path in the repository
    std::string version;        // its project's version when read (`project_manifest_version`)
};

// Commits `entries` on top of the branch head and moves the branch to the new
// commit without force; creates the branch with a parentless commit when it
// does not exist. When another writer moved the branch in between (a refused
// move: CONFLICT_ERROR or STALE_REMOTE_ERROR) it starts again on the new head,
// at most five attempts, pausing 50 ms times the attempt number before the
// next. The entries' blobs must exist already; none is created here.
// With an expectation, every attempt first compares the manifest at the head
// it builds on and fails with `stale_manifest_error` when it moved.
// Answers the new commit's sha.
Result<std::string> commit_on_branch(const GitHubSession& session, const std::vector<CreateTreeEntry>& entries,
                                     const std::string& message, Sleeper& sleeper,
                                     const std::optional<ManifestExpectation>& expected_manifest = std::nullopt);

}  // namespace quillset
