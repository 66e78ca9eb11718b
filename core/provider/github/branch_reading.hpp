#pragma once

#include <expected>

#include "core/common/error.hpp"
#include "core/provider/github/git_records.hpp"
#include "core/provider/github/github_session.hpp"

namespace quillset {

struct BranchReadFailure {
    AppError error;
    // The branch read answered NotFound: an empty repository (the error's
    // reason says so), or one without the branch.
    bool branch_missing = false;
};

// The recursive listing of the branch head's tree: branch, head commit, tree,
// one request after the other, each failure as the client words it. Later
// steps go by sha, so one call sees one snapshot even while others push. A
// listing GitHub cut short is completed folder by folder.
std::expected<GitTree, BranchReadFailure> read_branch_tree(const GitHubSession& session);

// The recursive listing of one tree by its sha, completed folder by folder when GitHub cut it short.
Result<GitTree> read_tree_listing(const GitHubSession& session, const std::string& tree_sha);

// The entry at `path` in a listing, if any.
const GitTreeItem* find_tree_entry(const GitTree& listing, std::string_view path);

// Whether the branch head holds the sentinel at the repository root; false
// when the branch does not exist.
Result<bool> has_repository_sentinel(const GitHubSession& session);

// Whether the listing holds the sentinel at the repository root.
bool holds_repository_sentinel(const GitTree& listing);

}  // namespace quillset
