#pragma once

// Header-only so that a bare probe program can share it without linking the
// platform library.

#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

namespace quillset {

// Milliseconds since the kernel created this process (loading the program and
// its libraries included); none when /proc cannot be read. The kernel keeps
// the start in clock ticks (10 ms), so the figure is up to one tick high.
inline std::optional<long> milliseconds_since_process_start() {
    std::ifstream in("/proc/self/stat");
    const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The program name in parentheses may hold spaces: count fields after the last ')'.
    const auto name_end = stat.rfind(')');
    if (name_end == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(name_end + 1));
    std::string field;
    // Fields 3 to 22; the 22nd is the start time.
    for (int number = 3; number <= 22 && (fields >> field); ++number) {
    }
    long long start_ticks = 0;
    try {
        start_ticks = std::stoll(field);
    } catch (...) {
        return std::nullopt;
    }
    const long ticks_per_second = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (ticks_per_second <= 0 || clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
    const long long now_ms = static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return static_cast<long>(now_ms - start_ticks * 1000 / ticks_per_second);
}

}  // namespace quillset
