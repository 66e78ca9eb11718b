#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/common/time.hpp"
#include "core/common/error.hpp"
#include "core/logging/line_output.hpp"
#include "core/logging/log_buffer.hpp"
#include "core/logging/log_filter.hpp"
#include "core/logging/log_level.hpp"
#include "core/logging/non_blocking_writer.hpp"
#include "core/logging/redacting_writer.hpp"

namespace quillset {

struct LoggerOptions {
    std::filesystem::path log_dir;
    LogFilter filter = LogFilter::default_filter();
    // Colours on the console; the file and the buffer are always plain.
    bool console_colors = true;
    std::size_t file_queue_capacity = NonBlockingWriter::kDefaultCapacity;
};

// Writes each event that passes the filter as one line to the console (on
// the logging thread) and to the day's log file (through the background
// writer), both redacted; the file's plain line is the one copied into the
// log buffer.
class Logger {
public:
    // Fails when the log folder or today's file cannot be created.
    static Result<std::unique_ptr<Logger>> create(LoggerOptions options, std::unique_ptr<LineOutput> console,
                                                  const Clock& clock, LogBuffer& buffer);

    bool enabled(LogLevel level, std::string_view target) const { return filter_.enabled(level, target); }
    void log(LogLevel level, std::string_view target, std::string_view message);

    // Waits until the file has every line logged so far.
    void flush() { file_->flush(); }
    std::uint64_t dropped_file_lines() const { return file_->dropped_lines(); }

    // "2026-01-01T00:00:00.000000Z".
    static std::string format_time(Timestamp time);

private:
    Logger(LoggerOptions options, std::unique_ptr<LineOutput> console, std::unique_ptr<NonBlockingWriter> file,
           const Clock& clock, LogBuffer& buffer);

    LogFilter filter_;
    bool console_colors_;
    const Clock& clock_;
    std::unique_ptr<LineOutput> console_;
    std::unique_ptr<NonBlockingWriter> file_;
    RedactingWriter console_writer_;
    RedactingWriter file_writer_;
};

}  // namespace quillset
