#include "core/common/file_fingerprint.hpp"

#include <algorithm>
#include <ctime>
#include <limits>

#include <sys/stat.h>

namespace quillset {

namespace {

// Saturates outside years 1678..2262, where a file's time is surely not one a hash can rest on.
std::int64_t nanoseconds(const struct timespec& time) {
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / kPerSecond - 1;
    const auto seconds = static_cast<std::int64_t>(time.tv_sec);
    if (seconds > kLimit) return std::numeric_limits<std::int64_t>::max();
    if (seconds < -kLimit) return std::numeric_limits<std::int64_t>::min();
    return seconds * kPerSecond + time.tv_nsec;
}

// Whether a file last changed as `identity` says was settled when hashed at `hashed_at_ns`.
bool settled(const FileIdentity& identity, std::int64_t hashed_at_ns, std::chrono::nanoseconds window) {
    const std::int64_t last_change = std::max(identity.modified_ns, identity.changed_ns);
    if (hashed_at_ns <= last_change) return false;
    // In unsigned arithmetic the difference of any two such times is exact.
    const std::uint64_t since = static_cast<std::uint64_t>(hashed_at_ns) - static_cast<std::uint64_t>(last_change);
    return since > static_cast<std::uint64_t>(window.count());
}

}  // namespace

FileIdentity FileIdentity::of(const struct stat& info) {
    return FileIdentity{.size_bytes = static_cast<std::uint64_t>(info.st_size),
                        .modified_ns = nanoseconds(info.st_mtim),
                        .changed_ns = nanoseconds(info.st_ctim),
                        .inode = static_cast<std::uint64_t>(info.st_ino),
                        .device = static_cast<std::uint64_t>(info.st_dev)};
}

bool FileFingerprint::is_settled(std::chrono::nanoseconds window) const {
    return settled(identity, hashed_at_ns, window);
}

bool FileFingerprint::vouches_for(const FileIdentity& now, std::chrono::nanoseconds window) const {
    return identity == now && is_settled(window);
}

bool FingerprintView::vouches_for(const FileIdentity& now, std::chrono::nanoseconds window) const {
    return identity == now && settled(identity, hashed_at_ns, window);
}

std::int64_t wall_clock_ns() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

}  // namespace quillset
