#include "core/logging/log_level.hpp"

#include <string>

#include "core/common/unicode.hpp"

namespace quillset {

std::string_view log_level_label(LogLevel level) {
    switch (level) {
        case LogLevel::Trace: return "TRACE";
        case LogLevel::Debug: return "DEBUG";
        case LogLevel::Info: return " INFO";
        case LogLevel::Warn: return " WARN";
        case LogLevel::Error: return "ERROR";
    }
    return "ERROR";
}

std::optional<LogLevel> parse_log_level(std::string_view text) {
    const std::string lower = unicode::to_lower(text);
    if (lower == "trace") return LogLevel::Trace;
    if (lower == "debug") return LogLevel::Debug;
    if (lower == "info") return LogLevel::Info;
    if (lower == "warn") return LogLevel::Warn;
    if (lower == "error") return LogLevel::Error;
    return std::nullopt;
}

}  // namespace quillset
