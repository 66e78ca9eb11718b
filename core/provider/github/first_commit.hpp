#pragma once

#include "core/common/error.hpp"
#include "core/provider/github/github_session.hpp"

namespace quillset {

// What the branch head says about the repository sentinel.
enum class SentinelProbe {
    Present,
    // Also when the question failed: writing the sentinel again is harmless.
    Missing,
    // The repository has no commit at all: see make_first_commit.
    RepositoryEmpty,
};

SentinelProbe probe_repository_sentinel(const GitHubSession& session);

// A repository without any commit refuses every call of the Git data
// interface, writes included, so its first commit is made through the
// contents interface: the sentinel alone, on the session's branch. Answers
// whether the branch holds the sentinel afterwards: true when this call made
// the first commit; when another writer made it meanwhile (a moved branch),
// whether theirs holds it.
Result<bool> make_first_commit(const GitHubSession& session);

}  // namespace quillset
