#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "core/common/time.hpp"
#include "core/platform/context_file_reader.hpp"
#include "core/common/error.hpp"

namespace quillset {

inline constexpr unsigned kFileLockMaxRetries = 5;
inline constexpr std::chrono::milliseconds kFileLockBaseDelay{25};

// The renames and removals that the retrying operations make, each name
// relative to an open folder (AT_FDCWD for a path). Tests replace them to stage
// a file held by another process, which root cannot stage for real.
class FileOperations {
public:
    virtual ~FileOperations() = default;
    // Replaces a file already at `to`.
    virtual std::error_code rename(int from_folder, const std::string& from, int to_folder,
                                   const std::string& to) const;
    virtual std::error_code remove_file(int folder, const std::string& name) const;
    // Swaps two names of one folder in one step; both must exist.
    virtual std::error_code exchange(int folder, const std::string& first, const std::string& second) const;

    static const FileOperations& system();
};

// Errors that mean another process holds the file for now, worth waiting out.
bool is_file_lock_error(std::error_code error);

// What a bytes write put on disk.
struct WrittenFile {
    std::filesystem::path path;  // absolute, inside the canonical project root
    std::string relative_path;   // normalized
    std::string content_hash;    // SHA-256 of the bytes written
    std::uint64_t size_bytes = 0;
};

struct ProjectEntry;

// The permissions a write at the entry keeps: those of the file it replaces
// (through a link there), none when nothing is there. A folder there is refused.
Result<std::optional<mode_t>> kept_permissions(const ProjectEntry& entry);

// Writes any bytes into a project file atomically (temporary file beside the
// target, flushed, renamed over it; permissions of a file it replaces are kept)
// and answers the hash of the bytes written. The sync paths use this: a file
// from the cloud need not be text. A link at the path is replaced by the file,
// never written through: the cloud's copy of one path must not change another.
Result<WrittenFile> write_project_file_bytes(const std::filesystem::path& project_root, std::string_view relative_path,
                                             std::string_view content,
                                             const FileOperations& operations = FileOperations::system(),
                                             Sleeper& sleeper = ThreadSleeper::instance());

// The context editor's write: the same atomic write, then the file read back
// as text. Content the reader refuses is still written, and its error returned.
// Editing a linked file edits what it links to, as any editor does.
Result<ContextFileContent> write_file_atomic(const std::filesystem::path& project_root, std::string_view relative_path,
                                             std::string_view content,
                                             const FileOperations& operations = FileOperations::system(),
                                             Sleeper& sleeper = ThreadSleeper::instance());

// Deletes one plain file of a project, waiting out a lock. A link at the path
// is removed itself; the file it points to stays.
Result<void> delete_file_safe(const std::filesystem::path& project_root, std::string_view relative_path,
                              const FileOperations& operations = FileOperations::system(),
                              Sleeper& sleeper = ThreadSleeper::instance());

// A plain atomic write of bytes to an absolute path (temporary file and rename;
// no flush, no permission copy, no retry). Creates missing folders.
Result<void> atomic_write_bytes(const std::filesystem::path& path, std::string_view bytes);

// The same write with another file's bytes, streamed through in pieces, never
// held whole. Only bytes that hash to `expected_hash` are put in place: false,
// with the target left as it was, when they do not or the source is gone.
Result<bool> atomic_copy_if_hash(const std::filesystem::path& path, const std::filesystem::path& source,
                                 std::string_view expected_hash);

}  // namespace quillset
