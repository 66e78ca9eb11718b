#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/logging/log_level.hpp"

namespace quillset {

// The target of every event of the core library; modules log under
// "quillset_core::<module>".
inline constexpr std::string_view kCoreLogTarget = "quillset_core";

// Which events are recorded. By default INFO and above for the core library
// and WARN and above for everything else.
//
// Directives (environment variable QUILLSET_LOG) are separated by commas:
// "LEVEL" sets every target, "TARGET=LEVEL" one target and the targets below
// it ("a::b" is below "a"); LEVEL is trace, debug, info, warn, error or off.
// The most specific target directive wins, then a bare level, then the
// default. Text that does not parse means the default filter.
class LogFilter {
public:
    static LogFilter default_filter();
    static std::optional<LogFilter> parse(std::string_view directives);
    static LogFilter from_environment();

    bool enabled(LogLevel level, std::string_view target) const;

private:
    // nullopt: off.
    using Threshold = std::optional<LogLevel>;
    struct Directive {
        std::string target;
        Threshold threshold;
    };

    std::optional<Threshold> all_targets_;
    std::vector<Directive> directives_;
};

}  // namespace quillset
