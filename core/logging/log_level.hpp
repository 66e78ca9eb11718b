#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quillset {

enum class LogLevel : std::uint8_t { Trace, Debug, Info, Warn, Error };

// Five characters wide: "TRACE", "DEBUG", " INFO", " WARN", "ERROR".
std::string_view log_level_label(LogLevel level);

// "trace" … "error", any case.
std::optional<LogLevel> parse_log_level(std::string_view text);

}  // namespace quillset
