#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/common/file_fingerprint.hpp"

namespace quillset {

// What a file system with unknown or coarse timestamps gets: FAT's two-second
// step, which also covers whole seconds and a network server's rounding.
inline constexpr std::chrono::nanoseconds kCoarseTimestampWindow = std::chrono::seconds(2);

// The window of a file system of statfs type `type`, given the resolution of
// the kernel's coarse clock that local file systems take their times from.
std::chrono::nanoseconds file_system_timestamp_window(std::int64_t type, std::chrono::nanoseconds coarse_clock_resolution);

// The windows of the file systems a scan meets, each asked of the kernel once.
class TimestampWindows {
public:
    // The window for a file at `path` that looks like `identity`.
    std::chrono::nanoseconds for_file(const std::string& path, const FileIdentity& identity);

private:
    std::unordered_map<std::uint64_t, std::chrono::nanoseconds> by_device_;
};

}  // namespace quillset
