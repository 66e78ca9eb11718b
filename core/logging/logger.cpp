#include "core/logging/logger.hpp"

#include <fmt/format.h>

#include "core/logging/rolling_log_file.hpp"

namespace quillset {

namespace {

std::string_view level_color(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "\x1b[35m";
        case LogLevel::Debug: return "\x1b[34m";
        case LogLevel::Info: return "\x1b[32m";
        case LogLevel::Warn: return "\x1b[33m";
        case LogLevel::Error: return "\x1b[31m";
    }
    return "";
}

}  // namespace

Result<std::unique_ptr<Logger>> Logger::create(LoggerOptions options, std::unique_ptr<LineOutput> console,
                                               const Clock& clock, LogBuffer& buffer) {
    auto file = std::make_unique<RollingLogFile>(options.log_dir);
    if (auto opened = file->open_for(clock.now()); !opened) {
        return fail(std::move(opened.error()));
    }
    auto writer = std::make_unique<NonBlockingWriter>(std::move(file), clock, options.file_queue_capacity);
    return std::unique_ptr<Logger>(
        new Logger(std::move(options), std::move(console), std::move(writer), clock, buffer));
}

Logger::Logger(LoggerOptions options, std::unique_ptr<LineOutput> console, std::unique_ptr<NonBlockingWriter> file,
               const Clock& clock, LogBuffer& buffer)
    : filter_(std::move(options.filter)),
      console_colors_(options.console_colors),
      clock_(clock),
      console_(std::move(console)),
      file_(std::move(file)),
      console_writer_(*console_, nullptr),
      file_writer_(*file_, &buffer) {}

std::string Logger::format_time(Timestamp time) {
    constexpr std::int64_t kDay = 86'400;
    const std::int64_t seconds = ((time.unix_seconds() % kDay) + kDay) % kDay;
    return fmt::format("{}T{:02}:{:02}:{:02}.{:06}Z", time.utc_date_text(), seconds / 3600, seconds / 60 % 60,
                       seconds % 60, time.subsec_nanos() / 1000);
}

void Logger::log(LogLevel level, std::string_view target, std::string_view message) {
    if (!enabled(level, target)) {
        return;
    }
    const std::string time = format_time(clock_.now());
    const std::string_view label = log_level_label(level);
    // An output's failure loses the line for that output only.
    if (console_colors_) {
        (void)console_writer_.write(
            fmt::format("\x1b[2m{}\x1b[0m {}{}\x1b[0m {}\n", time, level_color(level), label, message));
    } else {
        (void)console_writer_.write(fmt::format("{} {} {}\n", time, label, message));
    }
    (void)file_writer_.write(fmt::format("{} {} {}: {}\n", time, label, target, message));
}

}  // namespace quillset
