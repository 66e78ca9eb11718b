#pragma once

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/provider/github/github_session.hpp"

namespace quillset {

inline constexpr std::string_view kInitializeCommitMessage = "Quillset initialize context repository";

// Writes the repository sentinel in a commit of its own unless the branch
// already carries it: on top of the head (every other file stays), as the
// first commit of a missing branch, or through the contents interface as the
// first commit of an empty repository. A public repository is refused before
// anything is written; a refused branch move is retried on the new head.
Result<void> initialize_context_repository(const GitHubSession& session, Sleeper& sleeper);

}  // namespace quillset
