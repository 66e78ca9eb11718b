#include "core/service/restore/local_backup.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/platform/project_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// Backups of one file taken within one second: enough names for any real use,
// and a bound on the search.
constexpr unsigned kMaxBackupSuffix = 1000;

// Renames without ever replacing what is at `to`.
std::error_code rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // A file system without the flag: a hard link also refuses an existing name.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return {errno, std::generic_category()};
    if (::unlink(from.c_str()) != 0) {
        const std::error_code error(errno, std::generic_category());
        (void)::unlink(to.c_str());
        return error;
    }
    return {};
}

}  // namespace

Result<std::string> move_aside(const fs::path& root, const std::string& relative_path, std::int64_t seconds) {
    auto resolved = resolve_safe_project_path(root, relative_path);
    if (!resolved) return fail(std::move(resolved.error()));
    auto source = entry_at_path(root, relative_path, std::move(*resolved));
    if (!source) return fail(std::move(source.error()));

    const std::string stem = fmt::format("{}.bak.{}", relative_path, seconds);
    for (unsigned n = 0; n <= kMaxBackupSuffix; ++n) {
        std::string candidate = n == 0 ? stem : fmt::format("{}.{}", stem, n);
        auto destination = resolve_safe_project_path(root, candidate);
        if (!destination) return fail(std::move(destination.error()));
        const std::error_code error = rename_no_replace(*source, *destination);
        if (!error) return candidate;
        if (error != std::errc::file_exists) {
            return fail(ErrorCode::IoError, fmt::format("Failed to move '{}' aside to '{}'", relative_path, candidate),
                        error.message());
        }
    }
    return fail(ErrorCode::IoError, fmt::format("Failed to move '{}' aside: every backup name is taken", relative_path));
}

}  // namespace quillset
