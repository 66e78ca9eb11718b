#include "core/provider/github/project_discovery.hpp"

#include <algorithm>
#include <string_view>

#include "core/provider/github/branch_reading.hpp"

namespace quillset {
namespace {

constexpr std::string_view kProjectsPrefix = "projects/";
constexpr std::string_view kManifestSuffix = "/manifest.json";

}  // namespace

std::vector<std::string> project_keys_in(const GitTree& listing) {
    std::vector<std::string> keys;
    for (const GitTreeItem& item : listing.tree) {
        const std::string_view path = item.path;
        if (path.size() <= kProjectsPrefix.size() + kManifestSuffix.size()) continue;
        if (!path.starts_with(kProjectsPrefix) || !path.ends_with(kManifestSuffix)) continue;
        keys.emplace_back(path.substr(kProjectsPrefix.size(),
                                      path.size() - kProjectsPrefix.size() - kManifestSuffix.size()));
    }
    std::ranges::sort(keys);
    const auto repeated = std::ranges::unique(keys);
    keys.erase(repeated.begin(), repeated.end());
    return keys;
}

Result<std::vector<std::string>> discover_project_keys(const GitHubSession& session) {
    auto listing = read_branch_tree(session);
    if (!listing) {
        if (listing.error().branch_missing) return std::vector<std::string>();
        return fail(std::move(listing.error().error));
    }
    return project_keys_in(*listing);
}

}  // namespace quillset
