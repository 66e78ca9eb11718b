/*
 * Reads a folder's remote and branch straight from its git files, without running git. It first
 * settles where the git directory is, either ".git" itself or the place a ".git" file points to,
 * then reads "config" and "HEAD" there independently, so one can be absent without losing the
 * other.
 */
#include "core/platform/git_repository.hpp"

#include <fmt/format.h>

#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHeadPrefix = "ref: refs/heads/";

std::optional<std::string> read_text_file(const fs::path& path, std::string& error_text) {
    auto text = read_whole_utf8_file(path);
    if (!text) {
        error_text = std::move(text.error());
        return std::nullopt;
    }
    return std::move(*text);
}

// Config and HEAD are optional facts: whatever keeps them from being read leaves them absent.
std::optional<std::string> read_optional_text(const fs::path& path) {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    std::string ignored;
    return read_text_file(path, ignored);
}

}  // namespace

Result<std::optional<GitRepositoryInfo>> read_git_repository_info(const fs::path& folder) {
    const fs::path entry = folder / ".git";
    std::error_code error;
    const fs::file_status status = fs::status(entry, error);
    fs::path git_dir;
    // status follows links, so a ".git" that links to a directory is taken as one.
    if (fs::is_directory(status)) {
        git_dir = entry;
    } else if (fs::is_regular_file(status)) {
        std::string error_text;
        const auto text = read_text_file(entry, error_text);
        if (!text) return fail(ErrorCode::IoError, fmt::format("Failed to read .git file: {}", error_text));
        const std::string_view trimmed = unicode::trim(*text);
        constexpr std::string_view kGitDir = "gitdir:";
        // Empty info, unlike none, still tells the caller that this is a repository.
        if (!trimmed.starts_with(kGitDir)) return GitRepositoryInfo{};
        // Joining with an absolute path discards `folder`: /w with "../m" gives /w/../m, but with
        // "/m" gives /m.
        git_dir = folder / fs::path(std::string(unicode::trim(trimmed.substr(kGitDir.size()))));
        if (!fs::exists(git_dir, error)) return GitRepositoryInfo{};
    } else {
        return std::nullopt;
    }

    GitRepositoryInfo info;
    if (const auto config = read_optional_text(git_dir / "config")) {
        auto selected = select_origin_remote(*config);
        info.remote_url = std::move(selected.remote_url);
        info.normalized_remote = std::move(selected.normalized_remote);
    }
    if (const auto head = read_optional_text(git_dir / "HEAD")) {
        const std::string_view trimmed = unicode::trim(*head);
        // A detached HEAD holds a commit id without this prefix, so the branch stays absent.
        if (trimmed.starts_with(kHeadPrefix)) {
            info.branch = std::string(unicode::trim(trimmed.substr(kHeadPrefix.size())));
        }
    }
    return info;
}

}  // namespace quillset
