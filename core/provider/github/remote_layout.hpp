#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"

namespace quillset {

// Where things live in a context repository: the sentinel at the root, and
// each project's files and manifest under "projects/<key>/".

struct RepositoryName {
    std::string owner;
    std::string repo;

    bool operator==(const RepositoryName&) const = default;
};

// "owner/repo": exactly two "/"-separated parts, each trimmed and not empty.
Result<RepositoryName> parse_github_target_repository(const std::optional<std::string>& target_repository);

// "projects/<key>", the key trimmed and normalized like a relative path (it may nest folders).
Result<std::string> remote_project_root(std::string_view project_key);
// "projects/<key>/manifest.json"
Result<std::string> remote_manifest_path(std::string_view project_key);
// "projects/<key>/<normalized relative path>"
Result<std::string> remote_resource_path(std::string_view project_key, std::string_view relative_path);

}  // namespace quillset
