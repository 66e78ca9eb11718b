#pragma once

#include <string>
#include <vector>

#include "core/common/error.hpp"
#include "core/provider/github/git_records.hpp"
#include "core/provider/github/github_session.hpp"

namespace quillset {

// The keys of "projects/<key>/manifest.json" entries of a listing, sorted by
// bytes and without repeats. A key may hold "/"; an empty key is never produced.
std::vector<std::string> project_keys_in(const GitTree& listing);

// The project keys at the branch head; none when the branch does not exist.
Result<std::vector<std::string>> discover_project_keys(const GitHubSession& session);

}  // namespace quillset
