#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"

namespace quillset {

// What a folder's git metadata says, read from the files without running git.
struct GitRepositoryInfo {
    std::optional<std::string> remote_url;         // as written in the configuration
    std::optional<std::string> normalized_remote;  // host/owner/repo: the project's canonical identity
    std::optional<std::string> branch;
    bool is_git = true;

    bool operator==(const GitRepositoryInfo&) const = default;
};

struct GitRemote {
    std::string name;
    std::string url;

    bool operator==(const GitRemote&) const = default;
};

struct SelectedRemote {
    std::optional<std::string> remote_url;
    std::optional<std::string> normalized_remote;

    bool operator==(const SelectedRemote&) const = default;
};

// The (remote name, url) pairs of a git configuration text, in file order.
std::vector<GitRemote> parse_git_config_remotes(std::string_view config_text);

// The remote named "origin", else the first one.
SelectedRemote select_origin_remote(std::string_view config_text);

// "git@CodeHost:Owner/Repo.git" becomes "codehost/Owner/Repo": only the host is
// lower-cased. None for local paths and URLs without a host and a path.
std::optional<std::string> normalize_git_remote_url(std::string_view url);

}  // namespace quillset
