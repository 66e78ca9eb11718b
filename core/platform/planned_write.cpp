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
#include "core/platform/project_entry.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kLogTarget = "quillset_core::sync_service";

// Beside the file, named as an editor's backup so no scan ever takes it for context.
std::string aside_name() { return fmt::format(".quillset-{}~", uuid::new_v4()); }
constexpr std::size_t kAsideNameLength = 47;

AppError io_error(std::string_view what, std::string_view rel, std::error_code error) {
    return {ErrorCode::IoError, fmt::format("{} '{}': {}", what, rel, error.message())};
}

// Every name below is inside the entry's folder, held open.
class EntryFolder {
public:
    explicit EntryFolder(const ProjectEntry& entry, const FileOperations& operations = FileOperations::system())
        : fd_(entry.folder.get()), name_(entry.name), operations_(operations) {}

    std::error_code exchange(const std::string& aside) const { return operations_.exchange(fd_, aside, name_); }
    // Moves `from` to `to` only while nothing is at `to`; errno says why not.
    bool put_in_place(const std::string& from, const std::string& to) const {
        if (::renameat2(fd_, from.c_str(), fd_, to.c_str(), RENAME_NOREPLACE) == 0) return true;
        if (!rename_flags_unsupported(last_system_error())) return false;
        struct stat info {};
        if (::fstatat(fd_, to.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            errno = EEXIST;
            return false;
        }
        return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
    }
    bool rename(const std::string& from, const std::string& to) const {
        return ::renameat(fd_, from.c_str(), fd_, to.c_str()) == 0;
    }
    void remove(const std::string& name) const { ::unlinkat(fd_, name.c_str(), 0); }
    bool holds(const std::string& name, const std::string& hash) const {
        auto held = hash_regular_file_sha256(fd_, name, name);
        return held && *held && **held == hash;
    }
    int fd() const { return fd_; }

    // File systems whose rename takes no flags: neither the exchange nor the no-replace.
    static bool rename_flags_unsupported(std::error_code cause) {
        return cause == std::errc::invalid_argument || cause == std::errc::function_not_supported ||
               cause == std::errc::operation_not_supported;
    }

private:
    int fd_;
    const std::string& name_;
    const FileOperations& operations_;
};

// The bytes in a new file beside the target, flushed, with the mode of the file they replace.
Result<std::string> written_aside(const ProjectEntry& entry, const EntryFolder& folder, std::string_view bytes) {
    const std::string& rel = entry.relative_path;
    auto kept = kept_permissions(entry);
    if (!kept) return fail(std::move(kept.error()));
    const mode_t mode = kept->value_or(0644);
    std::string aside = aside_name();
    UniqueFd fd(::openat(folder.fd(), aside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd.valid()) return fail(io_error("Failed to create temporary file for", rel, last_system_error()));
    const auto failed = [&](std::string_view what, std::error_code cause) {
        folder.remove(aside);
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

Result<PlannedWrite> write_file_as_planned(const fs::path& project_root, std::string_view relative_path,
                                           std::string_view bytes, const std::optional<std::string>& planned_hash,
                                           LinkAtPath link, const FileOperations& operations) {
    auto entry = open_project_entry(project_root, relative_path, link, MissingFolders::Create,
                                    "Failed to create parent directory for", kAsideNameLength);
    if (!entry) return fail(std::move(entry.error()));
    const std::string& rel = entry->relative_path;
    const EntryFolder folder(*entry, operations);
    auto aside = written_aside(*entry, folder, bytes);
    if (!aside) return fail(std::move(aside.error()));
    WrittenFile written{entry->path, rel, hash_bytes_sha256(bytes), bytes.size()};

    PlannedWrite placed{std::move(written), std::nullopt};
    const PlannedWrite not_as_planned{};
    // Kept beside the target, named as the project names it.
    const auto beside = [&](const std::string& name) {
        const auto slash = rel.rfind('/');
        return slash == std::string::npos ? name : rel.substr(0, slash + 1) + name;
    };

    if (!planned_hash) {
        // A new file goes in only while the place is still empty.
        if (folder.put_in_place(*aside, entry->name)) return placed;
        const std::error_code cause = last_system_error();
        folder.remove(*aside);
        if (cause == std::errc::file_exists) return not_as_planned;
        return fail(io_error("Failed to persist", rel, cause));
    }
    if (const std::error_code cause = folder.exchange(*aside)) {
        if (EntryFolder::rename_flags_unsupported(cause)) {
            // A file system without the exchange: check, then replace, as close together as it allows.
            if (folder.holds(entry->name, *planned_hash) && folder.rename(*aside, entry->name)) return placed;
            folder.remove(*aside);
            return not_as_planned;
        }
        folder.remove(*aside);
        if (cause == std::errc::no_such_file_or_directory) return not_as_planned;  // gone meanwhile
        return fail(io_error("Failed to persist", rel, cause));
    }
    // `aside` now holds what was at the path the moment the new bytes went in.
    if (folder.holds(*aside, *planned_hash)) {
        folder.remove(*aside);
        return placed;
    }
    if (const std::error_code cause = folder.exchange(*aside)) {
        placed.kept_aside = beside(*aside);
        log_warn(kLogTarget, "Could not put back '{}' after it changed meanwhile ({}); it is kept beside it as '{}'",
                 rel, cause.message(), *placed.kept_aside);
        return placed;
    }
    // What came back out is the new bytes, unless the user saved once more in between: that save is kept.
    if (folder.holds(*aside, placed.written->content_hash)) {
        folder.remove(*aside);
        return not_as_planned;
    }
    PlannedWrite changed_twice{std::nullopt, beside(*aside)};
    log_warn(kLogTarget, "'{}' changed twice meanwhile; the later change is kept beside it as '{}'", rel,
             *changed_twice.kept_aside);
    return changed_twice;
}

std::string kept_aside_message(std::string_view file, const PlannedWrite& write, std::string_view bytes) {
    const std::string_view kept = write.kept_aside ? std::string_view(*write.kept_aside) : std::string_view();
    if (write.written) {
        return fmt::format("{} changed on disk meanwhile: {} is in place and the changed file was kept beside it as "
                           "'{}'",
                           file, bytes, kept);
    }
    return fmt::format("{} changed on disk meanwhile, and again as it was put back: it holds the first change, {} "
                       "was not written, and the later change was kept beside it as '{}'",
                       file, bytes, kept);
}

Result<bool> remove_file_as_planned(const fs::path& project_root, std::string_view relative_path,
                                    const std::optional<std::string>& planned_hash) {
    auto entry = open_project_entry(project_root, relative_path, LinkAtPath::Replace, MissingFolders::Keep,
                                    "Failed to open the folder of");
    if (!entry) return fail(std::move(entry.error()));
    if (!entry->folder.valid()) return true;  // nothing there
    const std::string& rel = entry->relative_path;
    const EntryFolder folder(*entry);
    struct stat info {};
    if (::fstatat(folder.fd(), entry->name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return true;  // nothing there
    if (!planned_hash) return false;  // something appeared where the plan saw nothing
    if (!S_ISREG(info.st_mode)) {
        log_warn(kLogTarget, "Not removing '{}': it is not a plain file", rel);
        return true;
    }
    // Taken out of the project in one step, then checked.
    const std::string aside = aside_name();
    if (!folder.rename(entry->name, aside)) {
        if (errno == ENOENT) return true;
        log_warn(kLogTarget, "Failed to remove '{}': {}", rel, last_system_error().message());
        return true;
    }
    if (folder.holds(aside, *planned_hash)) {
        folder.remove(aside);
        return true;
    }
    // Saved anew during the sync: back in place, unless an even newer save took the place meanwhile.
    if (!folder.put_in_place(aside, entry->name)) {
        log_warn(kLogTarget, "'{}' changed twice during the sync; the earlier change is kept beside it as '{}'", rel,
                 aside);
    }
    return false;
}

}  // namespace quillset
