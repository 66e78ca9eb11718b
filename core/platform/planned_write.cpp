#include "core/platform/planned_write.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/uuid.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/platform/folder_creation.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillset_core::sync_service";

// Beside the file, named as an editor's backup so no scan ever takes it for context.
fs::path aside_of(const fs::path& target) {
    return target.parent_path() / fmt::format(".quillset-{}~", uuid::new_v4());
}

AppError io_error(std::string_view what, std::string_view rel, std::error_code error) {
    return {ErrorCode::IoError, fmt::format("{} '{}': {}", what, rel, error.message())};
}

bool exchange(const fs::path& a, const fs::path& b) {
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// File systems whose rename takes no flags: neither the exchange nor the no-replace.
bool rename_flags_unsupported(std::error_code cause) {
    return cause == std::errc::invalid_argument || cause == std::errc::function_not_supported ||
           cause == std::errc::operation_not_supported;
}

// Moves `from` to `to` only while nothing is at `to`; errno says why not.
bool put_in_place(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (!rename_flags_unsupported(last_system_error())) return false;
    struct stat info {};
    if (::lstat(to.c_str(), &info) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

bool holds(const fs::path& path, const std::string& hash) {
    auto held = hash_file_sha256(path);
    return held && *held == hash;
}

// The place of the path's own entry inside the project: a link's own place, never its target.
Result<std::pair<fs::path, std::string>> entry_of(const fs::path& project_root, std::string_view relative_path) {
    auto resolved = resolve_safe_project_path(project_root, relative_path);
    if (!resolved) return fail(std::move(resolved.error()));
    auto rel = normalize_relative_path(relative_path);
    if (!rel) return fail(std::move(rel.error()));
    auto entry = entry_at_path(project_root, *rel, std::move(*resolved));
    if (!entry) return fail(std::move(entry.error()));
    return std::pair{std::move(*entry), std::move(*rel)};
}

// The bytes in a new file beside the target, flushed, with the mode of the file they replace.
Result<fs::path> written_aside(const fs::path& target, const std::string& rel, std::string_view bytes) {
    mode_t mode = 0644;
    if (struct stat info {}; ::stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) {
            return fail(AppError::validation(fmt::format("Target path is a directory, not a file: '{}'", rel)));
        }
        mode = info.st_mode & 07777;
    }
    const fs::path aside = aside_of(target);
    if (auto refused = too_long_to_write_in(aside.parent_path(), aside.filename().native().size())) {
        return fail(std::move(*refused));
    }
    if (const auto error = create_folders(target.parent_path())) {
        return fail(io_error("Failed to create parent directory for", rel, error));
    }
    UniqueFd fd(::open(aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!fd.valid()) return fail(io_error("Failed to create temporary file for", rel, last_system_error()));
    const auto failed = [&](std::string_view what, std::error_code cause) {
        ::unlink(aside.c_str());
        return fail(io_error(what, rel, cause));
    };
    if (auto written = write_all(fd.get(), bytes)) return failed("Failed to write content to temporary file for", written);
    if (::fchmod(fd.get(), mode) != 0 || ::fsync(fd.get()) != 0) {
        return failed("Failed to sync temporary file to disk for", last_system_error());
    }
    if (auto closed = fd.close()) return failed("Failed to close temporary file for", closed);
    return aside;
}

}  // namespace

Result<std::optional<WrittenFile>> write_file_as_planned(const fs::path& project_root, std::string_view relative_path,
                                                         std::string_view bytes,
                                                         const std::optional<std::string>& planned_hash) {
    auto entry = entry_of(project_root, relative_path);
    if (!entry) return fail(std::move(entry.error()));
    const auto& [target, rel] = *entry;
    auto aside = written_aside(target, rel, bytes);
    if (!aside) return fail(std::move(aside.error()));
    WrittenFile written{target, rel, hash_bytes_sha256(bytes), bytes.size()};

    if (!planned_hash) {
        // A new file goes in only while the place is still empty.
        if (put_in_place(*aside, target)) return written;
        const std::error_code cause = last_system_error();
        ::unlink(aside->c_str());
        if (cause == std::errc::file_exists) return std::optional<WrittenFile>{};
        return fail(io_error("Failed to persist", rel, cause));
    }
    if (!exchange(*aside, target)) {
        const std::error_code cause = last_system_error();
        if (rename_flags_unsupported(cause)) {
            // A file system without the exchange: check, then replace, as close together as it allows.
            if (holds(target, *planned_hash) && ::rename(aside->c_str(), target.c_str()) == 0) return written;
            ::unlink(aside->c_str());
            return std::optional<WrittenFile>{};
        }
        ::unlink(aside->c_str());
        if (cause == std::errc::no_such_file_or_directory) return std::optional<WrittenFile>{};  // gone meanwhile
        return fail(io_error("Failed to persist", rel, cause));
    }
    // `aside` now holds what was at the path the moment the new bytes went in.
    if (holds(*aside, *planned_hash)) {
        ::unlink(aside->c_str());
        return written;
    }
    if (!exchange(*aside, target)) {
        log_warn(kLogTarget, "Could not put back '{}' after it changed during the sync; it is kept beside it as '{}'",
                 rel, aside->filename().native());
        return std::optional<WrittenFile>{};
    }
    // What came back out is the new bytes, unless the user saved once more in between: that save is kept.
    if (holds(*aside, written.content_hash)) {
        ::unlink(aside->c_str());
    } else {
        log_warn(kLogTarget, "'{}' changed twice during the sync; the later change is kept beside it as '{}'", rel,
                 aside->filename().native());
    }
    return std::optional<WrittenFile>{};
}

Result<bool> remove_file_as_planned(const fs::path& project_root, std::string_view relative_path,
                                    const std::optional<std::string>& planned_hash) {
    auto entry = entry_of(project_root, relative_path);
    if (!entry) return fail(std::move(entry.error()));
    const auto& [target, rel] = *entry;
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return true;  // nothing there
    if (!planned_hash) return false;                         // something appeared where the plan saw nothing
    if (!S_ISREG(info.st_mode)) {
        log_warn(kLogTarget, "Not removing '{}': it is not a plain file", rel);
        return true;
    }
    // Taken out of the project in one step, then checked.
    const fs::path aside = aside_of(target);
    if (::rename(target.c_str(), aside.c_str()) != 0) {
        if (errno == ENOENT) return true;
        log_warn(kLogTarget, "Failed to remove '{}': {}", rel, last_system_error().message());
        return true;
    }
    if (holds(aside, *planned_hash)) {
        ::unlink(aside.c_str());
        return true;
    }
    // Saved anew during the sync: back in place, unless an even newer save took the place meanwhile.
    if (!put_in_place(aside, target)) {
        log_warn(kLogTarget, "'{}' changed twice during the sync; the earlier change is kept beside it as '{}'", rel,
                 aside.filename().native());
    }
    return false;
}

}  // namespace quillset
