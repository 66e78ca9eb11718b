#pragma once

#include "core/common/error.hpp"
#include "core/provider/github/git_records.hpp"
#include "core/provider/github/github_session.hpp"

namespace quillset {

// The full listing of a tree whose recursive listing GitHub cut short: the
// tree is listed again folder by folder, each folder recursively where that
// listing is whole and level by level where it is not, so no entry is left
// out (a missing entry would read as a deleted file). Entries keep the order
// of a recursive listing: each folder followed by what it holds. A level that
// is itself cut short cannot be completed and fails the listing.
Result<GitTree> complete_tree_listing(const GitHubSession& session, const std::string& tree_sha);

}  // namespace quillset
