#include "core/logging/log_filter.hpp"

#include "core/common/unicode.hpp"
#include "core/common/environment.hpp"

namespace quillset {

namespace {

constexpr std::string_view kFilterVariable = "QUILLSET_LOG";

bool target_is_within(std::string_view target, std::string_view scope) {
    if (!target.starts_with(scope)) return false;
    return target.size() == scope.size() || target.substr(scope.size()).starts_with("::");
}

bool passes(LogLevel level, std::optional<LogLevel> threshold) { return threshold && level >= *threshold; }

}  // namespace

LogFilter LogFilter::default_filter() { return LogFilter{}; }

std::optional<LogFilter> LogFilter::parse(std::string_view directives) {
    LogFilter filter;
    bool any = false;
    while (!directives.empty()) {
        const auto comma = directives.find(',');
        const std::string_view item = unicode::trim(directives.substr(0, comma));
        directives = comma == std::string_view::npos ? std::string_view{} : directives.substr(comma + 1);
        if (item.empty()) continue;

        const auto equals = item.find('=');
        const std::string_view level_text = equals == std::string_view::npos ? item : unicode::trim(item.substr(equals + 1));
        Threshold threshold;
        if (unicode::to_lower(level_text) != "off") {
            threshold = parse_log_level(level_text);
            if (!threshold) return std::nullopt;
        }
        if (equals == std::string_view::npos) {
            filter.all_targets_ = threshold;
        } else {
            const std::string_view target = unicode::trim(item.substr(0, equals));
            if (target.empty()) return std::nullopt;
            filter.directives_.push_back({std::string(target), threshold});
        }
        any = true;
    }
    if (!any) return std::nullopt;
    return filter;
}

LogFilter LogFilter::from_environment() {
    if (const auto text = environment_text(kFilterVariable.data())) {
        if (auto parsed = parse(*text)) return std::move(*parsed);
    }
    return default_filter();
}

bool LogFilter::enabled(LogLevel level, std::string_view target) const {
    const Directive* best = nullptr;
    for (const auto& directive : directives_) {
        if (target_is_within(target, directive.target) &&
            (best == nullptr || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    if (best != nullptr) return passes(level, best->threshold);
    if (all_targets_) return passes(level, *all_targets_);
    return passes(level, target_is_within(target, kCoreLogTarget) ? LogLevel::Info : LogLevel::Warn);
}

}  // namespace quillset
