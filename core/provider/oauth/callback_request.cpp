/*
 * Turns the request line of a browser's redirect into the sign-in's answer fields. The line is cut
 * into words, the query is taken from the second word and split at `&`, and only then is each
 * value decoded, so an encoded `%26` inside a value cannot split a pair.
 */
#include "core/provider/oauth/callback_request.hpp"

#include "core/common/hex.hpp"
#include "core/common/unicode.hpp"

namespace quillset {

namespace {

// In `%41` the digits give 4 * 16 + 1 = 65, an `A`. A result that is not UTF-8 is dropped as a
// whole, so `a+%FF` comes back with its plus sign too.
std::string decode_form_value(std::string_view raw) {
    std::string decoded;
    decoded.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        if (c == '+') {
            decoded.push_back(' ');
        } else if (c == '%' && i + 2 < raw.size() && hex_digit_value(raw[i + 1]) >= 0 && hex_digit_value(raw[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hex_digit_value(raw[i + 1]) * 16 + hex_digit_value(raw[i + 2])));
            i += 2;
        } else {
            decoded.push_back(c);
        }
    }
    if (!unicode::is_valid_utf8(decoded)) return std::string(raw);
    return decoded;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// The next run of non-space characters, consumed from `rest`.
std::string_view next_word(std::string_view& rest) {
    std::size_t start = 0;
    while (start < rest.size() && is_space(rest[start])) ++start;
    std::size_t end = start;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    const std::string_view word = rest.substr(start, end - start);
    // At the end of the text the word is empty, so a line that is too short needs no check of its
    // own.
    rest.remove_prefix(end);
    return word;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> decode_form_pairs(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    // The piece with no `&` after it ends the loop. Empty text still gives one pair, and `a=1&`
    // gives `a` followed by an empty key.
    for (;;) {
        const std::size_t end = text.find('&');
        const std::string_view piece = text.substr(0, end);
        const std::size_t equals = piece.find('=');
        if (equals == std::string_view::npos) {
            pairs.emplace_back(std::string(piece), std::string());
        } else {
            pairs.emplace_back(std::string(piece.substr(0, equals)), decode_form_value(piece.substr(equals + 1)));
        }
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return pairs;
}

std::optional<OAuthCallbackParams> parse_callback_request(std::string_view request_line) {
    std::string_view rest = request_line;
    if (next_word(rest) != "GET") return std::nullopt;
    const std::string_view target = next_word(rest);
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) return std::nullopt;
    std::string_view query = target.substr(question + 1);
    // Without a second `?` the count is npos and the whole query stays.
    query = query.substr(0, query.find('?'));

    OAuthCallbackParams params;
    for (auto& [key, value] : decode_form_pairs(query)) {
        if (key == "code") {
            // A bare `code` sets an empty string, which is not the same as the key being absent.
            params.code = std::move(value);
        } else if (key == "state") {
            params.state = std::move(value);
        } else if (key == "error") {
            params.error = std::move(value);
        } else if (key == "error_description") {
            params.error_description = std::move(value);
        }
    }
    return params;
}

}  // namespace quillset
