#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

struct stat;

namespace quillset {

// What the file system says about a file's bytes without reading them. Times
// are nanoseconds since the epoch.
struct FileIdentity {
    std::uint64_t size_bytes = 0;
    std::int64_t modified_ns = 0;  // mtime
    std::int64_t changed_ns = 0;   // ctime: moves with every write and metadata change, and cannot be set back
    std::uint64_t inode = 0;
    std::uint64_t device = 0;

    static FileIdentity of(const struct stat& info);

    bool operator==(const FileIdentity&) const = default;
};

// A file's hash with the identity of the bytes it was taken of, so a later look
// at an unchanged file can reuse it instead of reading the file again.
struct FileFingerprint {
    FileIdentity identity;
    // The wall clock just before the bytes were read.
    std::int64_t hashed_at_ns = 0;
    std::string content_hash;
    bool is_binary = false;

    // A write soon after the hashing can leave size and times unchanged where
    // the file system's timestamps are coarse, so only a file last changed more
    // than `window` (its file system's timestamp granularity, with a margin)
    // before its hashing is vouched for (the racily-clean rule of git's index).
    //
    // Whether the fingerprint can stand for a file that looks like `now`: the
    // same identity, last changed safely before the hash was taken.
    bool vouches_for(const FileIdentity& now, std::chrono::nanoseconds window) const;
    // Whether the file was last changed safely before the hash was taken, so
    // the fingerprint is worth keeping.
    bool is_settled(std::chrono::nanoseconds window) const;

    bool operator==(const FileFingerprint&) const = default;
};

// A fingerprint whose hash text is held elsewhere (a stored row's), read by the same rules.
struct FingerprintView {
    FileIdentity identity;
    std::int64_t hashed_at_ns = 0;
    std::string_view content_hash{};
    bool is_binary = false;

    bool vouches_for(const FileIdentity& now, std::chrono::nanoseconds window) const;
};

// The wall clock in nanoseconds since the epoch, the time base of file times.
std::int64_t wall_clock_ns();

}  // namespace quillset
