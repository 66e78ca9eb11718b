#include "core/service/restore/local_backup.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/platform/project_entry.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// Backups of one file taken within one second: enough names for any real use,
// and a bound on the search.
constexpr unsigned kMaxBackupSuffix = 1000;

// Renames inside `folder` without ever replacing what is at `to`.
std::error_code rename_no_replace(int folder, const std::string& from, const std::string& to) {
    if (::renameat2(folder, from.c_str(), folder, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return {errno, std::generic_category()};
    // A file system without the flag: a hard link also refuses an existing name.
    if (::linkat(folder, from.c_str(), folder, to.c_str(), 0) != 0) return {errno, std::generic_category()};
    if (::unlinkat(folder, from.c_str(), 0) != 0) {
        const std::error_code error(errno, std::generic_category());
        (void)::unlinkat(folder, to.c_str(), 0);
        return error;
    }
    return {};
}

}  // namespace

Result<std::string> move_aside(const fs::path& root, const std::string& relative_path, std::int64_t seconds) {
    auto source = open_project_entry(root, relative_path, LinkAtPath::Replace, MissingFolders::Keep,
                                     "Failed to open the folder of");
    if (!source) return fail(std::move(source.error()));

    const std::string stem = fmt::format("{}.bak.{}", relative_path, seconds);
    const std::string name_stem = fmt::format("{}.bak.{}", source->name, seconds);
    for (unsigned n = 0; n <= kMaxBackupSuffix; ++n) {
        std::string candidate = n == 0 ? stem : fmt::format("{}.{}", stem, n);
        const std::string name = n == 0 ? name_stem : fmt::format("{}.{}", name_stem, n);
        const std::error_code error = source->folder.valid()
                                          ? rename_no_replace(source->folder.get(), source->name, name)
                                          : std::make_error_code(std::errc::no_such_file_or_directory);
        if (!error) return candidate;
        if (error != std::errc::file_exists) {
            return fail(ErrorCode::IoError, fmt::format("Failed to move '{}' aside to '{}'", relative_path, candidate),
                        error.message());
        }
    }
    return fail(ErrorCode::IoError, fmt::format("Failed to move '{}' aside: every backup name is taken", relative_path));
}

}  // namespace quillset
