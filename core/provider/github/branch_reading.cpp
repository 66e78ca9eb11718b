#include "core/provider/github/branch_reading.hpp"

#include <algorithm>

#include "core/provider/github/repository_sentinel.hpp"
#include "core/provider/github/tree_completion.hpp"

namespace quillset {

std::expected<GitTree, BranchReadFailure> read_branch_tree(const GitHubSession& session) {
    using Failure = std::unexpected<BranchReadFailure>;
    auto ref = session.client.get_ref(session.token, session.owner(), session.repo(), session.branch);
    if (!ref) {
        const bool missing = ref.error().code == ErrorCode::NotFound;
        return Failure(BranchReadFailure{std::move(ref.error()), missing});
    }
    auto head = session.client.get_commit(session.token, session.owner(), session.repo(), ref->object.sha);
    if (!head) return Failure(BranchReadFailure{std::move(head.error())});
    auto tree = read_tree_listing(session, head->tree.sha);
    if (!tree) return Failure(BranchReadFailure{std::move(tree.error())});
    return std::move(*tree);
}

Result<GitTree> read_tree_listing(const GitHubSession& session, const std::string& tree_sha) {
    auto tree = session.client.get_tree(session.token, session.owner(), session.repo(), tree_sha);
    if (!tree) return fail(std::move(tree.error()));
    if (tree->truncated.value_or(false)) return complete_tree_listing(session, tree_sha);
    return std::move(*tree);
}

const GitTreeItem* find_tree_entry(const GitTree& listing, std::string_view path) {
    const auto found = std::ranges::find(listing.tree, path, &GitTreeItem::path);
    return found == listing.tree.end() ? nullptr : &*found;
}

Result<bool> has_repository_sentinel(const GitHubSession& session) {
    auto listing = read_branch_tree(session);
    if (!listing) {
        if (listing.error().branch_missing) return false;
        return fail(std::move(listing.error().error));
    }
    return holds_repository_sentinel(*listing);
}

bool holds_repository_sentinel(const GitTree& listing) {
    return std::ranges::any_of(listing.tree,
                               [](const GitTreeItem& item) { return item.path == kRepositorySentinelPath; });
}

}  // namespace quillset
