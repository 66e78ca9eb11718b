#pragma once

#include <filesystem>
#include <optional>

#include "core/common/error.hpp"
#include "core/domain/git.hpp"

namespace quillset {

// None when the folder has no ".git" directory or file. Fails only when a
// ".git" file cannot be read; unreadable "config" or "HEAD" give absent fields.
Result<std::optional<GitRepositoryInfo>> read_git_repository_info(const std::filesystem::path& folder);

}  // namespace quillset
