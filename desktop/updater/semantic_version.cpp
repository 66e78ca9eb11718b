#include "desktop/updater/semantic_version.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>

#include <fmt/format.h>

namespace quillset {

namespace {

AppError not_a_version(std::string_view text) {
    return AppError(ErrorCode::ValidationError, fmt::format("'{}' is not a semantic version", text));
}

bool is_digits(std::string_view part) {
    return !part.empty() && std::ranges::all_of(part, [](char c) { return c >= '0' && c <= '9'; });
}

bool is_numeric_identifier(std::string_view part) {
    return is_digits(part) && (part.size() == 1 || part.front() != '0');
}

bool is_identifier(std::string_view part) {
    return !part.empty() &&
           std::ranges::all_of(part, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> parts;
    while (true) {
        const std::size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos) return parts;
        text.remove_prefix(dot + 1);
    }
}

Result<SemanticVersion> parse(std::string_view text, bool release_parts) {
    std::string_view core = text;
    std::string_view build;
    std::string_view pre;
    bool has_build = false;
    bool has_pre = false;
    if (release_parts) {
        if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
            build = core.substr(plus + 1);
            core = core.substr(0, plus);
            has_build = true;
        }
        if (const std::size_t minus = core.find('-'); minus != std::string_view::npos) {
            pre = core.substr(minus + 1);
            core = core.substr(0, minus);
            has_pre = true;
        }
    }
    const auto numbers = split_dots(core);
    if (numbers.size() != 3) return std::unexpected(not_a_version(text));
    SemanticVersion version;
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (std::size_t i = 0; i < 3; ++i) {
        const std::string_view part = numbers[i];
        if (!is_numeric_identifier(part)) return std::unexpected(not_a_version(text));
        const auto [last, error] = std::from_chars(part.data(), part.data() + part.size(), *fields[i]);
        if (error != std::errc() || last != part.data() + part.size()) return std::unexpected(not_a_version(text));
    }
    if (has_pre) {
        for (const std::string_view part : split_dots(pre)) {
            if (!is_identifier(part) || (is_digits(part) && !is_numeric_identifier(part))) {
                return std::unexpected(not_a_version(text));
            }
            version.pre_release.emplace_back(part);
        }
    }
    if (has_build) {
        for (const std::string_view part : split_dots(build)) {
            if (!is_identifier(part)) return std::unexpected(not_a_version(text));
        }
        version.build = std::string(build);
    }
    return version;
}

std::strong_ordering compare_identifiers(std::string_view left, std::string_view right) {
    const bool left_numeric = is_digits(left);
    const bool right_numeric = is_digits(right);
    if (left_numeric && right_numeric) {
        // Without leading zeros, the longer number is the greater one.
        if (left.size() != right.size()) return left.size() <=> right.size();
        return left.compare(right) <=> 0;
    }
    if (left_numeric != right_numeric) return left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    return left.compare(right) <=> 0;
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) { return parse(text, false); }

Result<SemanticVersion> parse_release_version(std::string_view text) { return parse(text, true); }

std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
    for (const auto order : {left.major <=> right.major, left.minor <=> right.minor, left.patch <=> right.patch}) {
        if (order != 0) return order;
    }
    if (left.pre_release.empty() || right.pre_release.empty()) {
        return left.pre_release.empty() <=> right.pre_release.empty();
    }
    const std::size_t shared = std::min(left.pre_release.size(), right.pre_release.size());
    for (std::size_t i = 0; i < shared; ++i) {
        if (const auto order = compare_identifiers(left.pre_release[i], right.pre_release[i]); order != 0) return order;
    }
    return left.pre_release.size() <=> right.pre_release.size();
}

}  // namespace quillset
