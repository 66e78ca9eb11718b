#pragma once

// The logging calls every module uses:
//
//   log_info("quillset_core::sync", "Synced {} files of '{}'", count, name);
//
// The first argument is the event's target: "quillset_core::<module>" in the
// core library, "quillset::<module>" in the desktop shell. Messages are fmt
// format strings; every line is redacted before it is written anywhere.
// Before `init_logging` nothing is recorded.

#include <filesystem>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/common/error.hpp"
#include "core/logging/log_level.hpp"

namespace quillset {

// Installs the process-wide logger writing into the log folder: standard
// output (coloured when `console_colors_wanted` for it), the daily file, the
// log buffer, the level filter from QUILLSET_LOG. A second call succeeds and
// changes nothing; it fails only when the folder or today's file cannot be created.
Result<void> init_logging(const std::filesystem::path& log_dir);

// Colour codes only for a terminal, and not when NO_COLOR is non-empty: an
// output sent to a file or a pipe (a launcher's journal) gets plain lines.
bool console_colors_wanted(int fd);

bool log_enabled(LogLevel level, std::string_view target);
void log_event(LogLevel level, std::string_view target, std::string_view message);
// Waits until the log file holds every line logged so far.
void flush_logs();

template <typename... Args>
void log_at(LogLevel level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    if (log_enabled(level, target)) {
        log_event(level, target, fmt::format(format, std::forward<Args>(args)...));
    }
}

template <typename... Args>
void log_trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void log_error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    log_at(LogLevel::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace quillset
