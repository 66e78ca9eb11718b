#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/common/json/record.hpp"

namespace quillset {

// What the signed-in account may do in a repository; a missing right is false.
struct GitHubRepoPermissions {
    bool admin = false;
    bool push = false;
    bool pull = false;

    static const json::Record<GitHubRepoPermissions>& json_record();
    bool operator==(const GitHubRepoPermissions&) const = default;
};

// The GitHub account a token belongs to (GET /user).
struct GitHubUser {
    std::string login;
    std::uint64_t id = 0;
    std::optional<std::string> name;
    std::optional<std::string> avatar_url;
    std::optional<std::string> email;

    static const json::Record<GitHubUser>& json_record();
    bool operator==(const GitHubUser&) const = default;
};

// One repository as the signed-in account sees it; also the element of the repository list.
struct GitHubRepo {
    std::uint64_t id = 0;
    std::string name;
    std::optional<std::string> full_name;  // absent in older answers; nothing reads it
    bool is_private = false;  // key "private"
    std::optional<std::string> default_branch;
    std::optional<std::string> description;
    std::optional<std::string> html_url;
    std::optional<GitHubRepoPermissions> permissions;

    static const json::Record<GitHubRepo>& json_record();
    bool operator==(const GitHubRepo&) const = default;
};

}  // namespace quillset
