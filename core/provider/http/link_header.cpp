#include "core/provider/http/link_header.hpp"

namespace quillset::http {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
    if (left.size() != right.size()) return false;
    for (std::size_t i = 0; i < left.size(); ++i) {
        const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(left[i]) != lower(right[i])) return false;
    }
    return true;
}

// Whether a `rel` value (maybe quoted, maybe several relations) holds the relation.
bool names_relation(std::string_view value, std::string_view relation) {
    value = trim(value);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    while (!value.empty()) {
        const auto space = value.find(' ');
        if (equals_ignoring_case(value.substr(0, space), relation)) return true;
        if (space == std::string_view::npos) break;
        value = trim(value.substr(space + 1));
    }
    return false;
}

}  // namespace

std::optional<std::string> link_with_relation(const HttpResponse& response, std::string_view relation) {
    for (const HttpHeader& header : response.headers) {
        if (!header_name_equals(header.name, "Link")) continue;
        std::string_view rest = header.value;
        while (true) {
            rest = trim(rest);
            if (rest.empty() || rest.front() != '<') break;
            const auto close = rest.find('>');
            if (close == std::string_view::npos) break;
            const std::string_view target = rest.substr(1, close - 1);
            rest = rest.substr(close + 1);
            // Parameters up to the next link (a "," outside quotes).
            std::size_t end = 0;
            bool quoted = false;
            while (end < rest.size() && (quoted || rest[end] != ',')) {
                if (rest[end] == '"') quoted = !quoted;
                ++end;
            }
            std::string_view params = rest.substr(0, end);
            rest = end < rest.size() ? rest.substr(end + 1) : std::string_view{};
            while (!params.empty()) {
                const auto semicolon = params.find(';');
                const std::string_view param = trim(params.substr(0, semicolon));
                params = semicolon == std::string_view::npos ? std::string_view{} : params.substr(semicolon + 1);
                const auto equals = param.find('=');
                if (equals == std::string_view::npos) continue;
                if (equals_ignoring_case(trim(param.substr(0, equals)), "rel") &&
                    names_relation(param.substr(equals + 1), relation)) {
                    return std::string(target);
                }
            }
        }
    }
    return std::nullopt;
}

}  // namespace quillset::http
