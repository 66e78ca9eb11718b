// test-label: files
#include "core/platform/timestamp_window.hpp"

#include <linux/magic.h>

#include <gtest/gtest.h>

namespace quillset {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(TimestampWindow, NanosecondStampingFileSystemsFollowTheClockTickAndEveryOtherKeepsTwoSeconds) {
    const struct {
        const char* name;
        std::int64_t type;
        nanoseconds tick;
        nanoseconds window;
    } cases[] = {
        {"ext4, 4 ms tick", EXT4_SUPER_MAGIC, milliseconds(4), milliseconds(20)},
        {"tmpfs, 1 ms tick", TMPFS_MAGIC, milliseconds(1), milliseconds(20)},
        {"xfs, 10 ms tick", XFS_SUPER_MAGIC, milliseconds(10), milliseconds(20)},
        {"btrfs, 40 ms tick", BTRFS_SUPER_MAGIC, milliseconds(40), milliseconds(80)},
        {"f2fs, a tick beyond a second", F2FS_SUPER_MAGIC, milliseconds(1'500), seconds(2)},
        {"overlay", OVERLAYFS_SUPER_MAGIC, milliseconds(4), milliseconds(20)},
        {"vfat", MSDOS_SUPER_MAGIC, milliseconds(4), seconds(2)},
        {"exfat", EXFAT_SUPER_MAGIC, milliseconds(4), seconds(2)},
        {"nfs", 0x6969, milliseconds(4), seconds(2)},
        {"smb2", 0xfe534d42, milliseconds(4), seconds(2)},
        {"fuse", 0x65735546, milliseconds(4), seconds(2)},
        {"unknown", 0x12345678, milliseconds(4), seconds(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(file_system_timestamp_window(c.type, c.tick), c.window);
    }
}

}  // namespace
}  // namespace quillset
