#include "core/provider/github/tree_completion.hpp"

#include <fmt/format.h>

namespace quillset {
namespace {

// Entries of one level still to be emitted, with the folder path they sit under.
struct PendingLevel {
    std::vector<GitTreeItem> items;
    std::size_t next = 0;
    std::string prefix;
};

Result<std::vector<GitTreeItem>> list_level(const GitHubSession& session, const std::string& sha) {
    auto level = session.client.get_tree(session.token, session.owner(), session.repo(), sha, false);
    if (!level) return fail(std::move(level.error()));
    if (level->truncated.value_or(false)) {
        return fail(AppError::provider(fmt::format("Git tree '{}' in repo '{}/{}' is too large to be listed whole",
                                                   sha, session.owner(), session.repo())));
    }
    return std::move(level->tree);
}

}  // namespace

Result<GitTree> complete_tree_listing(const GitHubSession& session, const std::string& tree_sha) {
    auto root = list_level(session, tree_sha);
    if (!root) return fail(std::move(root.error()));

    GitTree whole{tree_sha, {}, false};
    // An explicit stack: folders nest as deep as the repository does.
    std::vector<PendingLevel> stack;
    stack.push_back({std::move(*root), 0, ""});
    while (!stack.empty()) {
        PendingLevel& level = stack.back();
        if (level.next == level.items.size()) {
            stack.pop_back();
            continue;
        }
        GitTreeItem item = std::move(level.items[level.next++]);
        item.path = level.prefix + item.path;
        const bool folder = item.type == "tree" && item.sha.has_value();
        const std::string folder_sha = item.sha.value_or("");
        const std::string prefix = item.path + "/";
        whole.tree.push_back(std::move(item));
        if (!folder) continue;

        auto listing = session.client.get_tree(session.token, session.owner(), session.repo(), folder_sha, true);
        if (!listing) return fail(std::move(listing.error()));
        if (!listing->truncated.value_or(false)) {
            for (GitTreeItem& inner : listing->tree) {
                inner.path = prefix + inner.path;
                whole.tree.push_back(std::move(inner));
            }
            continue;
        }
        auto inner_level = list_level(session, folder_sha);
        if (!inner_level) return fail(std::move(inner_level.error()));
        stack.push_back({std::move(*inner_level), 0, prefix});
    }
    return whole;
}

}  // namespace quillset
