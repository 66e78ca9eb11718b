/*
 * Checks identities, hashes and relative paths given as text, and reduces a path to the one form
 * that identifies a file. Normalizing first tries a quick scan that accepts plain paths as they
 * are. Any other path is trimmed, percent-decoded, composed to NFC, given forward slashes, checked
 * for drives, network shares and dot segments, and then rebuilt segment by segment. The order
 * matters, since decoding can bring forth separators, dots and null bytes that the later checks
 * must see. Failures come back as results, either as validation errors or as security violations.
 */
#include "core/domain/validation.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/hex.hpp"
#include "core/common/unicode.hpp"
#include "core/common/uuid.hpp"

namespace quillset {

namespace {

// Each pass takes off one level of nesting: "%252541" becomes "%2541", then "%41", then "A". What
// is still escaped after that is refused by normalize_relative_path.
constexpr int kMaxDecodePasses = 3;

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True for empty text, so callers check the length as well.
bool all_hex(std::string_view text) {
    for (char c : text) {
        if (!is_hex_digit(c)) return false;
    }
    return true;
}

bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Looks at the first two bytes alone, so the drive-relative "C:notes.md" counts just as
// "C:/notes.md" does.
bool starts_with_drive(std::string_view text) {
    return text.size() >= 2 && text[1] == ':' && is_ascii_letter(text[0]);
}

AppError security(std::string message) { return {ErrorCode::SecurityViolation, std::move(message)}; }

// One pass; returns false when nothing was decoded.
bool decode_once(std::string_view in, std::string& out) {
    // The output is emptied before the input is read, so `in` must not view the storage of `out`.
    out.clear();
    out.reserve(in.size());
    bool decoded = false;
    for (size_t i = 0; i < in.size(); ++i) {
        // A "%" without two hex digits behind it is copied as it stands, so "100%" and "%zz"
        // survive as file names.
        if (in[i] == '%' && i + 2 < in.size() && is_hex_digit(in[i + 1]) && is_hex_digit(in[i + 2])) {
            out.push_back(static_cast<char>(hex_digit_value(in[i + 1]) * 16 + hex_digit_value(in[i + 2])));
            // Steps over the digits, so a "%" that was just decoded cannot join the text behind it
            // in the same pass: "%2541" gives "%41" here, not "A".
            i += 2;
            decoded = true;
        } else {
            out.push_back(in[i]);
        }
    }
    return decoded;
}

bool holds_escape(std::string_view text) {
    for (size_t i = 0; i + 2 < text.size(); ++i) {
        if (text[i] == '%' && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) return true;
    }
    return false;
}

// A single "." does not count, because normalizing drops such a segment instead of refusing it.
bool is_dot_only(std::string_view segment) {
    if (segment.size() < 2) return false;
    for (char c : segment) {
        if (c != '.') return false;
    }
    return true;
}

// Text that normalizing gives back unchanged, told without normalizing it:
// printable ASCII without "%" or a backslash, no "/" or blank at either end, no empty
// segment and no segment of dots alone, no drive letter. Most paths are such
// text; any other takes the whole way.
bool is_plain_normal_path(std::string_view path) {
    if (path.empty() || path.front() == ' ' || path.back() == ' ' || path.front() == '/' || path.back() == '/' ||
        starts_with_drive(path)) {
        return false;
    }
    // Starts true for each segment, so an empty one is caught by the same test as one made of
    // dots.
    bool dots_only = true;  // the segment so far
    for (const char c : path) {
        // Bytes above 0x7f are refused whether char is signed or not: they compare either below
        // 0x20 or above 0x7e.
        if (c < 0x20 || c > 0x7e || c == '%' || c == '\\') return false;
        if (c == '/') {
            if (dots_only) return false;  // empty, "." or ".."
            dots_only = true;
            continue;
        }
        if (c != '.') dots_only = false;
    }
    // The last segment has no "/" behind it to trigger the check in the loop, so "a/.." is caught
    // here.
    return !dots_only;
}

}  // namespace

// Trimming serves just to tell blank text from wrong text. The parser gets the value untrimmed, so
// a valid UUID followed by a space is still refused.
Result<void> validate_id(std::string_view value, std::string_view label) {
    if (unicode::trim(value).empty()) {
        return fail(AppError::validation(fmt::format("{} cannot be empty", label)));
    }
    if (!uuid::parse(value)) {
        return fail(AppError::validation(fmt::format("{} '{}' is not a valid UUID", label, value)));
    }
    return {};
}

Result<void> validate_sha256_hash(std::string_view value) {
    constexpr std::string_view kPrefix = "sha256:";
    bool valid = false;
    if (value.size() > 6 && value.starts_with(kPrefix)) {
        // 71 is the 7 characters of the prefix plus 64 digits.
        valid = value.size() == 71 && all_hex(value.substr(kPrefix.size()));
    } else {
        valid = value.size() == 64 && all_hex(value);
    }
    if (!valid) {
        return fail(AppError::validation(fmt::format("Invalid SHA-256 hash format: '{}'", value)));
    }
    return {};
}

Result<void> validate_content_hash(std::string_view value, std::string_view label) {
    // Spelled out because all_hex would let uppercase digits through.
    const bool valid = value.size() == 64 && std::all_of(value.begin(), value.end(), [](char c) {
                           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
    if (!valid) {
        return fail(AppError::validation(
            fmt::format("{} '{}' is not a SHA-256 hash of 64 lowercase hex digits", label, value)));
    }
    return {};
}

Result<std::string> percent_decode_path(std::string_view path) {
    std::string current(path);
    std::string next;
    for (int pass = 0; pass < kMaxDecodePasses; ++pass) {
        if (current.find('%') == std::string::npos) break;
        if (!decode_once(current, next)) break;
        // Checked after every pass, once neighbouring escapes have been joined: "%C3%A9" gives two
        // bytes that are valid together, while "%FF" can never be.
        if (!unicode::is_valid_utf8(next)) {
            return fail(security("Relative path contains invalid UTF-8 in percent-encoded sequence"));
        }
        current.swap(next);
    }
    return current;
}

Result<std::string> normalize_relative_path(std::string_view path) {
    // The quick scan may accept only text that the long way would return unchanged. If either
    // changes, the other has to follow, or one file could get two identities.
    if (is_plain_normal_path(path)) return std::string(path);
    // Text from disk or another machine may not be UTF-8 at all; such a name
    // cannot be a file identity.
    if (!unicode::is_valid_utf8(path)) {
        return fail(security("Relative path contains invalid UTF-8"));
    }
    const std::string_view trimmed = unicode::trim(path);
    if (trimmed.empty()) {
        return fail(AppError::validation("Relative path cannot be empty"));
    }
    if (trimmed.find('\0') != std::string_view::npos) {
        return fail(security("Relative path contains null byte"));
    }
    auto decoded = percent_decode_path(trimmed);
    if (!decoded) return fail(std::move(decoded.error()));
    // Looked for a second time because "%00" turns into a null byte only by decoding.
    if (decoded->find('\0') != std::string::npos) {
        return fail(security("Relative path contains null byte"));
    }
    // Composing and replacing backslashes both come after decoding, so that an escaped accent or
    // "%5C" ends up like the plain character.
    std::string text = unicode::to_nfc(*decoded);
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    std::string_view view = text;
    // Taking off the device prefix before the next checks lets "\\?\C:\x" be seen as the drive
    // path "C:/x"; left on, it would be reported as a network share.
    if (view.starts_with("//?/") || view.starts_with("//./")) {
        view.remove_prefix(4);
    }
    if (view.size() >= 2) {
        if (starts_with_drive(view)) {
            return fail(security(
                fmt::format("Absolute Windows drive letter path is forbidden for relative context path: {}", path)));
        }
        if (view.starts_with("//")) {
            return fail(
                security(fmt::format("UNC share or network path is forbidden for relative context path: {}", path)));
        }
    }
    // The bound includes size() so that the piece behind a final "/" is visited too; the step past
    // the end then stops the loop.
    for (size_t start = 0; start <= view.size();) {
        size_t end = view.find('/', start);
        if (end == std::string_view::npos) end = view.size();
        const std::string_view segment = view.substr(start, end - start);
        // The escaped spellings can still turn up here when the input was encoded four times over.
        if (segment == ".." || segment == "%2e%2e" || segment == "%2E%2E") {
            return fail(security(fmt::format("Directory traversal segment '..' is forbidden: {}", path)));
        }
        if (is_dot_only(segment)) {
            return fail(security(fmt::format("Directory traversal segment '{}' is forbidden: {}", segment, path)));
        }
        start = end + 1;
    }
    while (view.starts_with('/')) view.remove_prefix(1);
    if (view.empty()) {
        return fail(AppError::validation("Relative path cannot resolve to root"));
    }
    std::string result;
    result.reserve(view.size());
    for (size_t start = 0; start <= view.size();) {
        size_t end = view.find('/', start);
        if (end == std::string_view::npos) end = view.size();
        const std::string_view segment = view.substr(start, end - start);
        // Leaving out empty and "." segments turns "a//./b/" into "a/b".
        if (!segment.empty() && segment != ".") {
            if (!result.empty()) result.push_back('/');
            result.append(segment);
        }
        start = end + 1;
    }
    if (result.empty()) {
        return fail(AppError::validation("Relative path cannot be empty"));
    }
    // The result must come back unchanged from another pass, or two texts could
    // name one file: dropping a leading "/" or "." segment can expose a drive,
    // decoding can leave an escape or white space at an end, and splitting can
    // leave white space before a dropped trailing separator.
    if (starts_with_drive(result)) {
        return fail(security(
            fmt::format("Absolute Windows drive letter path is forbidden for relative context path: {}", path)));
    }
    if (holds_escape(result)) {
        return fail(security(fmt::format("Relative path is percent-encoded more than three times: {}", path)));
    }
    if (unicode::trim(result).size() != result.size()) {
        return fail(AppError::validation(fmt::format("Relative path cannot begin or end with white space: {}", path)));
    }
    return result;
}

bool is_normalized_relative_path(std::string_view path) {
    if (is_plain_normal_path(path)) return true;
    auto normalized = normalize_relative_path(path);
    // A refused path is not normalized, and the first operand keeps the missing result from being
    // read.
    return normalized && *normalized == path;
}

bool is_absolute_path_like(std::string_view path) {
    const std::string_view trimmed = unicode::trim(path);
    if (trimmed.empty()) return false;
    auto decoded = percent_decode_path(trimmed);
    // Text that fails to decode is judged as it was written, so "%FF/x" counts as relative and the
    // function has no failure to report.
    const std::string text = decoded ? *decoded : std::string(trimmed);
    // Decoding can put white space in front, as in "%20/x", which would hide the slash.
    const std::string_view again = unicode::trim(text);
    if (again.empty()) return false;
    return again.front() == '/' || again.front() == '\\' || starts_with_drive(again);
}

}  // namespace quillset
