#include "core/platform/timestamp_window.hpp"

#include <algorithm>
#include <ctime>

#include <linux/magic.h>
#include <sys/vfs.h>

namespace quillset {

namespace {

using std::chrono::nanoseconds;

// Never shorter than this, whatever the clock's tick: a write call already
// copying a context file (2 MiB at most) when the hashing began is done well
// within it.
constexpr nanoseconds kShortestWindow = std::chrono::milliseconds(20);

constexpr std::int64_t kBcachefsMagic = 0xca451a4e;
constexpr std::int64_t kZfsMagic = 0x2fc12fc1;

// Local file systems that stamp a write with the kernel's clock to the nanosecond.
bool stamps_to_the_nanosecond(std::int64_t type) {
    switch (type) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4; inodes too small for nanoseconds store whole seconds
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case RAMFS_MAGIC:
        case F2FS_SUPER_MAGIC:
        case OVERLAYFS_SUPER_MAGIC:  // the times of its upper layer, one of these
        case NILFS_SUPER_MAGIC:
        case REISERFS_SUPER_MAGIC:
        case kBcachefsMagic:
        case kZfsMagic:
            return true;
        default:
            return false;
    }
}

nanoseconds coarse_clock_resolution() {
    struct timespec resolution {};
    if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) != 0) return kCoarseTimestampWindow;
    return std::chrono::seconds(resolution.tv_sec) + nanoseconds(resolution.tv_nsec);
}

}  // namespace

nanoseconds file_system_timestamp_window(std::int64_t type, nanoseconds coarse_clock_resolution) {
    if (!stamps_to_the_nanosecond(type)) return kCoarseTimestampWindow;
    return std::clamp(2 * coarse_clock_resolution, kShortestWindow, kCoarseTimestampWindow);
}

// Why a fingerprint inside the window can never vouch for bytes that changed
// after the hashing began (at H, on the wall clock, before the file is opened):
// such a write stamps mtime and ctime from the coarse clock when it starts,
// at most one tick behind the wall clock, so at or after H minus one tick.
// A fingerprint is only kept and used when the file's last change lies more
// than two ticks before H, so the write's times differ from those the
// fingerprint holds and the file is read again. ctime cannot be set back by
// any tool. Times in whole seconds (a file system or a tool that stores no
// nanoseconds) or from a file system not known to stamp this way get 2 s.
nanoseconds TimestampWindows::for_file(const std::string& path, const FileIdentity& identity) {
    constexpr std::int64_t kPerSecond = 1'000'000'000;
    if (identity.modified_ns % kPerSecond == 0 || identity.changed_ns % kPerSecond == 0) return kCoarseTimestampWindow;
    const auto known = by_device_.find(identity.device);
    if (known != by_device_.end()) return known->second;
    struct statfs info {};
    if (::statfs(path.c_str(), &info) != 0) return kCoarseTimestampWindow;
    const nanoseconds window =
        file_system_timestamp_window(static_cast<std::int64_t>(info.f_type), coarse_clock_resolution());
    by_device_.emplace(identity.device, window);
    return window;
}

}  // namespace quillset
