#include "core/logging/log.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

#include <glib.h>

#include "core/common/environment.hpp"
#include "core/logging/logger.hpp"

namespace quillset {

namespace {

// Installed once and never destroyed: threads may log until the process ends.
std::atomic<Logger*> g_logger{nullptr};
std::mutex g_install_mutex;

void flush_at_exit() {
    if (Logger* logger = g_logger.load()) logger->flush();
}

LogLevel glib_level(GLogLevelFlags flags) {
    if (flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return LogLevel::Error;
    if (flags & G_LOG_LEVEL_WARNING) return LogLevel::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return LogLevel::Info;
    return LogLevel::Debug;
}

std::string_view field_text(const GLogField& field) {
    const auto* text = static_cast<const char*>(field.value);
    if (text == nullptr) return {};
    return field.length < 0 ? std::string_view(text) : std::string_view(text, static_cast<std::size_t>(field.length));
}

// Messages of GLib-based libraries (libsecret, GTK) join our own log.
GLogWriterOutput forward_glib_log(GLogLevelFlags flags, const GLogField* fields, gsize count, gpointer) {
    std::string_view message;
    std::string_view domain;
    for (gsize i = 0; i < count; ++i) {
        const std::string_view key = fields[i].key;
        if (key == "MESSAGE") message = field_text(fields[i]);
        if (key == "GLIB_DOMAIN") domain = field_text(fields[i]);
    }
    const std::string target = domain.empty() ? std::string("glib") : "glib::" + std::string(domain);
    const LogLevel level = glib_level(flags);
    if (log_enabled(level, target)) {
        log_event(level, target, message);
    }
    return G_LOG_WRITER_HANDLED;
}

}  // namespace

bool console_colors_wanted(int fd) {
    const auto no_color = environment_text("NO_COLOR");
    return (!no_color || no_color->empty()) && isatty(fd) == 1;
}

Result<void> init_logging(const std::filesystem::path& log_dir) {
    std::lock_guard lock(g_install_mutex);
    LoggerOptions options{
        .log_dir = log_dir,
        .filter = LogFilter::from_environment(),
        .console_colors = console_colors_wanted(fileno(stdout)),
    };
    auto logger = Logger::create(std::move(options), std::make_unique<StdioOutput>(stdout), SystemClock::instance(),
                                 global_log_buffer());
    if (!logger) {
        return fail(std::move(logger.error()));
    }
    if (g_logger.load() != nullptr) {
        return {};  // the first logger stays; this one is discarded
    }
    g_logger.store(logger->release());
    std::atexit(flush_at_exit);
    g_log_set_writer_func(forward_glib_log, nullptr, nullptr);
    return {};
}

bool log_enabled(LogLevel level, std::string_view target) {
    const Logger* logger = g_logger.load(std::memory_order_acquire);
    return logger != nullptr && logger->enabled(level, target);
}

void log_event(LogLevel level, std::string_view target, std::string_view message) {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->log(level, target, message);
    }
}

void flush_logs() {
    if (Logger* logger = g_logger.load(std::memory_order_acquire)) {
        logger->flush();
    }
}

}  // namespace quillset
