/*
 * Writes, copies and deletes files so that a reader sees either the old content or the new, never
 * a half-written file. New bytes go to a temporary file in the target's own folder, which is then
 * renamed over the target; on any earlier failure the temporary file is removed. Project files are
 * reached through an open folder descriptor and a name, and their rename or removal is retried
 * while the error looks like a lock. Plain paths take a simpler route with a single rename
 * attempt.
 */
#include "core/platform/file_writer.hpp"

#include <array>
#include <cerrno>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/hashing.hpp"
#include "core/platform/folder_creation.hpp"
#include "core/platform/project_entry.hpp"
#include "core/platform/project_paths.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPlainPrefix = ".tmp";
constexpr int kNameAttempts = 100;
constexpr std::size_t kNameSuffixLength = 6;

constexpr std::string_view kFileWriterLogTarget = "quillset_core::file_writer";

// Six characters out of 62 give about 57 billion names. Each thread has its own engine, so no
// locking is needed. A clash does no harm, since the file creation detects it.
std::string random_name_suffix() {
    static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937 engine{std::random_device{}()};
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, kAlphabet.size() - 1);
    std::string suffix(kNameSuffixLength, ' ');
    for (char& c : suffix) c = kAlphabet[pick(engine)];
    return suffix;
}

// A file created for one write, named relative to the folder it is in (AT_FDCWD
// for a path of its own); removed again unless it was renamed into place.
class TemporaryFile {
public:
    static std::expected<TemporaryFile, std::error_code> create(int folder, const fs::path& shown_folder,
                                                                std::string_view prefix) {
        for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
            std::string name = std::string(prefix) + random_name_suffix();
            // Without a folder descriptor the name has to carry the folder itself; otherwise it
            // stays a bare name, resolved inside the open folder.
            if (folder == AT_FDCWD) name = (shown_folder / name).native();
            // O_CREAT with O_EXCL makes the call fail if the name exists, even as a link, so no
            // other file is ever opened or overwritten. The mode 0666 is reduced by the process's
            // umask.
            const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) return TemporaryFile(folder, shown_folder, std::move(name), UniqueFd(fd));
            // Only a name already taken is worth another suffix; other errors would come back each
            // time.
            if (errno != EEXIST) return std::unexpected(last_system_error());
        }
        return std::unexpected(std::make_error_code(std::errc::file_exists));
    }

    // Empties the source's name, which tells its destructor that there is nothing to remove.
    // Otherwise the file would be deleted while the new owner still uses it.
    TemporaryFile(TemporaryFile&& other) noexcept
        : folder_(other.folder_),
          path_(std::exchange(other.path_, {})),
          name_(std::exchange(other.name_, {})),
          file_(std::move(other.file_)),
          persisted_(other.persisted_) {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    ~TemporaryFile() {
        // Closes the descriptor before the name is removed.
        file_.reset();
        if (!persisted_ && !name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
    }

    int folder() const { return folder_; }
    const std::string& name() const { return name_; }
    const fs::path& path() const { return path_; }
    int fd() const { return file_.get(); }
    // Call this only after the rename succeeded. The old name is then no longer ours, and the
    // destructor must not unlink whatever may have it by now.
    void mark_persisted() {
        persisted_ = true;
        file_.reset();
    }

private:
    TemporaryFile(int folder, const fs::path& shown_folder, std::string name, UniqueFd file)
        : folder_(folder), path_(shown_folder / fs::path(name).filename()), name_(std::move(name)), file_(std::move(file)) {}
    // The order of these members matters: `path_` is initialized first and reads the `name`
    // argument, which `name_` then moves from.
    int folder_;
    fs::path path_;
    std::string name_;
    UniqueFd file_;
    bool persisted_ = false;
};

// Runs `attempt` until it succeeds, fails with something other than a lock, or
// the retries are spent; answers the last error (empty on success).
std::error_code retry_while_locked(const std::function<std::error_code()>& attempt, std::string_view action,
                                   unsigned max_retries, std::chrono::milliseconds base_delay, Sleeper& sleeper) {
    // The wait doubles after each failure. With a base of 50 ms and 3 retries it sleeps 50, 100
    // and 200 ms around at most 4 attempts.
    std::chrono::milliseconds delay = base_delay;
    for (unsigned i = 0;; ++i) {
        const std::error_code error = attempt();
        if (!error) return {};
        // Tested after the attempt, so `max_retries` of 0 still tries once and no sleep follows
        // the last failure.
        if (i == max_retries || !is_file_lock_error(error)) return error;
        log_warn(kFileWriterLogTarget, "File lock encountered {} (attempt {}/{}), retrying in {}ms...", action, i + 1,
                 max_retries, delay.count());
        sleeper.sleep_for(delay);
        delay *= 2;
    }
}

// Takes the temporary file by value, so returning an error destroys it and removes it from the
// disk.
Result<void> persist_with_retry(TemporaryFile temporary, int folder, const std::string& name, const fs::path& target,
                                unsigned max_retries, std::chrono::milliseconds base_delay,
                                const FileOperations& operations, Sleeper& sleeper) {
    const std::string target_text = shown(target);
    // The rename works on descriptors and names; `target` appears only in messages.
    const std::error_code error = retry_while_locked(
        [&] { return operations.rename(temporary.folder(), temporary.name(), folder, name); },
        fmt::format("persisting to '{}'", target_text), max_retries, base_delay, sleeper);
    if (error) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to atomically persist temporary file to '{}': {}", target_text, error.message()));
    }
    // Must follow the successful rename and come before the return, where the destructor runs.
    temporary.mark_persisted();
    return {};
}

AppError write_error(std::string_view what, std::string_view rel, std::error_code error) {
    return {ErrorCode::IoError, fmt::format("{} '{}': {}", what, rel, error.message())};
}

Result<void> remove_with_retry(int folder, const std::string& name, const fs::path& path, unsigned max_retries,
                               std::chrono::milliseconds base_delay, const FileOperations& operations,
                               Sleeper& sleeper) {
    const std::string path_text = shown(path);
    const std::error_code error =
        retry_while_locked([&] { return operations.remove_file(folder, name); }, fmt::format("deleting '{}'", path_text),
                           max_retries, base_delay, sleeper);
    if (error) {
        return fail(ErrorCode::IoError, fmt::format("Failed to delete file '{}' from disk: {}", path_text, error.message()));
    }
    return {};
}

}  // namespace

std::error_code FileOperations::rename(int from_folder, const std::string& from, int to_folder,
                                       const std::string& to) const {
    // Replaces an existing target in one step. The error is read right after the call, before
    // anything else can change errno.
    return ::renameat(from_folder, from.c_str(), to_folder, to.c_str()) == 0 ? std::error_code{} : last_system_error();
}

std::error_code FileOperations::remove_file(int folder, const std::string& name) const {
    return ::unlinkat(folder, name.c_str(), 0) == 0 ? std::error_code{} : last_system_error();
}

std::error_code FileOperations::exchange(int folder, const std::string& first, const std::string& second) const {
    // Swaps two names of one folder in a single step. Both must exist, and the call fails on file
    // systems without support for it.
    return ::renameat2(folder, first.c_str(), folder, second.c_str(), RENAME_EXCHANGE) == 0 ? std::error_code{}
                                                                                            : last_system_error();
}

const FileOperations& FileOperations::system() {
    // Initialized once, even when threads race for it, and shared afterwards; the object has no
    // state.
    static const FileOperations operations;
    return operations;
}

bool is_file_lock_error(std::error_code error) {
    // Error numbers mean errno values only in these two categories; in another one the same number
    // could stand for something else.
    if (error.category() != std::generic_category() && error.category() != std::system_category()) return false;
    switch (error.value()) {
        // A lasting lack of permission looks the same as a lock here, so it is retried too and
        // reported once the retries are spent.
        case EACCES:
        case EPERM:
        case EBUSY:
        case ETXTBSY:
        case EAGAIN:
            return true;
        default:
            return false;
    }
}

namespace {

// The steps shared by both project writes; `link` decides what happens when the path is a symbolic
// link. Everything that can refuse the write comes before the rename, so the target keeps its old
// content until then.
Result<WrittenFile> write_bytes(const fs::path& project_root, std::string_view relative_path, std::string_view content,
                                LinkAtPath link, const FileOperations& operations, Sleeper& sleeper) {
    // The last argument is the length of the temporary file's name, which has to fit in the same
    // folder as the target.
    auto entry = open_project_entry(project_root, relative_path, link, MissingFolders::Create,
                                    "Failed to create parent directory for",
                                    kAtomicTemporaryPrefix.size() + kNameSuffixLength);
    if (!entry) return fail(std::move(entry.error()));
    // `entry` owns this descriptor and must outlive all steps below. They all act in the same open
    // folder, even if its path is renamed meanwhile.
    const int folder = entry->folder.get();
    const std::string& rel = entry->relative_path;

    // Done before the temporary file is created, so a folder at the target is refused without
    // leaving anything behind.
    auto kept_mode = kept_permissions(*entry);
    if (!kept_mode) return fail(std::move(kept_mode.error()));

    auto temporary = TemporaryFile::create(folder, entry->path.parent_path(), kAtomicTemporaryPrefix);
    if (!temporary) return fail(write_error("Failed to create temporary file for atomic write of", rel, temporary.error()));
    // write_all answers an error code, which is true when something went wrong.
    if (const auto written = write_all(temporary->fd(), content)) {
        return fail(write_error("Failed to write content to temporary file for", rel, written));
    }
    // The data must reach the disk before the rename does; otherwise a crash could leave the new
    // name on an empty or partial file.
    if (::fsync(temporary->fd()) != 0) {
        return fail(write_error("Failed to sync temporary file to disk for", rel, last_system_error()));
    }
    // The outer value is the Result, the inner one the optional mode, which is empty for a new
    // file and leaves the default permissions. Setting the mode before the rename means the target
    // never appears with the wrong one. A failure costs only the permissions, so it is logged and
    // the write goes on.
    if (*kept_mode && ::fchmod(temporary->fd(), **kept_mode) != 0) {
        log_warn(kFileWriterLogTarget, "Failed to preserve existing file permissions for '{}': {}", rel,
                 last_system_error().message());
    }
    auto persisted = persist_with_retry(std::move(*temporary), folder, entry->name, entry->path, kFileLockMaxRetries,
                                        kFileLockBaseDelay, operations, sleeper);
    if (!persisted) return fail(std::move(persisted.error()));
    // `rel` refers to the string moved out here and must not be used afterwards. Hash and size
    // come from the bytes passed in, not from the disk.
    return WrittenFile{std::move(entry->path), std::move(entry->relative_path), hash_bytes_sha256(content), content.size()};
}

}  // namespace

Result<std::optional<mode_t>> kept_permissions(const ProjectEntry& entry) {
    struct stat info {};
    // The flag 0 follows a link, so the mode is that of the file it points to. A failed lookup is
    // taken as having no permissions to keep.
    if (::fstatat(entry.folder.get(), entry.name.c_str(), &info, 0) != 0) return std::optional<mode_t>{};
    if (S_ISDIR(info.st_mode)) {
        return fail(AppError::validation(
            fmt::format("Target path is a directory, not a file: '{}'", entry.relative_path)));
    }
    // Drops the file type and keeps the permission and special bits: 0100644 becomes 0644.
    return std::optional<mode_t>(info.st_mode & 07777);
}

Result<WrittenFile> write_project_file_bytes(const fs::path& project_root, std::string_view relative_path,
                                             std::string_view content, const FileOperations& operations,
                                             Sleeper& sleeper) {
    // A link at the path is itself replaced by the new file.
    return write_bytes(project_root, relative_path, content, LinkAtPath::Replace, operations, sleeper);
}

Result<ContextFileContent> write_file_atomic(const fs::path& project_root, std::string_view relative_path,
                                             std::string_view content, const FileOperations& operations,
                                             Sleeper& sleeper) {
    // Follows a link at the path, so the link stays and the file behind it gets the content.
    auto written = write_bytes(project_root, relative_path, content, LinkAtPath::Follow, operations, sleeper);
    if (!written) return fail(std::move(written.error()));
    // Reads the file back through the checks of read_context_file_checked. An error from here
    // comes after the file has been replaced.
    return read_context_file_checked(project_root, written->relative_path);
}

Result<void> delete_file_safe(const fs::path& project_root, std::string_view relative_path,
                              const FileOperations& operations, Sleeper& sleeper) {
    // Deleting a link removes the link: the file it points to may be another
    // context file of the project, which the user did not ask to delete.
    auto entry = open_project_entry(project_root, relative_path, LinkAtPath::Replace, MissingFolders::Keep,
                                    "Failed to open the folder of");
    if (!entry) return fail(std::move(entry.error()));
    struct stat info {};
    // A missing folder is not created for a deletion and leaves the descriptor invalid, so that is
    // tested before the lookup uses it.
    if (!entry->folder.valid() || ::fstatat(entry->folder.get(), entry->name.c_str(), &info, 0) != 0) {
        return fail(ErrorCode::NotFound, fmt::format("Context file to delete not found: '{}'", entry->relative_path));
    }
    // The lookup followed links, so a link to a folder is refused here as well.
    if (S_ISDIR(info.st_mode)) {
        return fail(AppError::validation(fmt::format(
            "Target path is a directory; safe file delete only deletes files: '{}'", entry->relative_path)));
    }
    return remove_with_retry(entry->folder.get(), entry->name, entry->path, kFileLockMaxRetries, kFileLockBaseDelay,
                             operations, sleeper);
}

namespace {

// The plain atomic write of atomic_write_bytes with the bytes written by
// `fill`; a false from `fill` leaves the target as it was and answers false.
Result<bool> atomic_write_with(const fs::path& path, const std::function<Result<bool>(int fd, const fs::path&)>& fill) {
    // Empty for a bare name such as "notes.md"; nothing has to be created then and the current
    // folder is used.
    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        if (const auto error = create_folders(parent)) {
            return fail(ErrorCode::IoError,
                        fmt::format("Failed to create directory '{}': {}", shown(parent), error.message()));
        }
    }
    const fs::path folder = parent.empty() ? fs::path(".") : parent;
    // The temporary file is placed beside the target because a rename works only within one file
    // system.
    auto temporary = TemporaryFile::create(AT_FDCWD, folder, kPlainPrefix);
    if (!temporary) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to create temp file in '{}': {}", shown(folder), temporary.error().message()));
    }
    auto filled = fill(temporary->fd(), temporary->path());
    // An error and a false both return before the rename, and the destructor removes the temporary
    // file.
    if (!filled || !*filled) return filled;
    if (const auto renamed = FileOperations::system().rename(AT_FDCWD, temporary->name(), AT_FDCWD, path.native())) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to atomically persist file to '{}': {}", shown(path), renamed.message()));
    }
    temporary->mark_persisted();
    return true;
}

// Appends at the descriptor's current position, so it can be called once with everything or
// repeatedly with pieces.
Result<bool> write_temporary(int fd, const fs::path& temporary, std::string_view bytes) {
    if (const auto written = write_all(fd, bytes)) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to write temp file '{}': {}", shown(temporary), written.message()));
    }
    return true;
}

}  // namespace

Result<void> atomic_write_bytes(const fs::path& path, std::string_view bytes) {
    // This `fill` answers true or an error, never false, so checking for the error is enough.
    auto written = atomic_write_with(
        path, [&](int fd, const fs::path& temporary) { return write_temporary(fd, temporary, bytes); });
    if (!written) return fail(std::move(written.error()));
    return {};
}

// Answers false, with the target untouched, when the source does not exist or its bytes do not
// match the hash.
Result<bool> atomic_copy_if_hash(const fs::path& path, const fs::path& source, std::string_view expected_hash) {
    constexpr std::size_t kPieceBytes = 64 * 1024;
    // Opened before atomic_write_with creates any folder, so a missing source leaves no trace at
    // the target.
    auto input = open_for_reading(source);
    if (!input) {
        if (input.error() == std::errc::no_such_file_or_directory) return false;
        return fail(ErrorCode::IoError, fmt::format("Failed to read '{}': {}", shown(source), input.error().message()));
    }
    return atomic_write_with(path, [&](int fd, const fs::path& temporary) -> Result<bool> {
        // The digest is fed the same pieces that are written, so it describes the copy itself even
        // if the source changes meanwhile.
        Sha256Stream digest;
        // Filled by each read, never cleared first.
        const auto buffer = std::make_unique_for_overwrite<char[]>(kPieceBytes);
        while (true) {
            // A read may return less than the buffer holds, and 0 marks the end. With full reads,
            // 150000 bytes arrive as 65536, 65536 and 18928, then 0.
            auto count = read_once_into(input->get(), std::span<char>(buffer.get(), kPieceBytes));
            if (!count) {
                return fail(ErrorCode::IoError,
                            fmt::format("Failed to read '{}': {}", shown(source), count.error().message()));
            }
            if (*count == 0) break;
            const std::string_view piece(buffer.get(), *count);
            digest.update(piece);
            if (auto written = write_temporary(fd, temporary, piece); !written) return written;
        }
        // Known only after the last piece is written; a false makes atomic_write_with drop the
        // finished copy in place of renaming it.
        return digest.finish() == expected_hash;
    });
}

}  // namespace quillset
