/*
 * Puts a JSON value that did not fit into the words an error message uses, such as "integer `-3`"
 * or "string \"a\"". The named constructors pair a kind with its payload, and `of` picks one of
 * them for a parsed value. `describe` then switches on the kind and reads the payload back as the
 * type that was stored, so the two sides must agree. Floats and strings go through `format_float`
 * and `quote_for_message`, which keep the output unambiguous and printable.
 */
#include "core/common/json/unexpected.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace quillset::json {

Unexpected Unexpected::null() { return Unexpected(Kind::null); }
Unexpected Unexpected::boolean(bool value) { return Unexpected(Kind::boolean, value); }
Unexpected Unexpected::unsigned_integer(std::uint64_t value) { return Unexpected(Kind::unsigned_integer, value); }
Unexpected Unexpected::signed_integer(std::int64_t value) { return Unexpected(Kind::signed_integer, value); }
Unexpected Unexpected::floating(double value) { return Unexpected(Kind::floating, value); }
// Copies the text, so the object stays valid after the viewed buffer is gone.
Unexpected Unexpected::string(std::string_view value) { return Unexpected(Kind::string, std::string(value)); }
Unexpected Unexpected::sequence() { return Unexpected(Kind::sequence); }
Unexpected Unexpected::map() { return Unexpected(Kind::map); }
Unexpected Unexpected::unit_variant() { return Unexpected(Kind::unit_variant); }

// Signed and unsigned integers are separate kinds in the library and stay separate here, so values
// above the i64 range keep their exact digits. Kinds without a case of their own, such as binary,
// are described as null.
Unexpected Unexpected::of(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::boolean: return boolean(value.get<bool>());
        case nlohmann::json::value_t::number_unsigned: return unsigned_integer(value.get<std::uint64_t>());
        case nlohmann::json::value_t::number_integer: return signed_integer(value.get<std::int64_t>());
        case nlohmann::json::value_t::number_float: return floating(value.get<double>());
        case nlohmann::json::value_t::string: return string(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return sequence();
        case nlohmann::json::value_t::object: return map();
        default: return null();
    }
}

// Reading a payload as a type other than the one its constructor stored would throw, so a new kind
// needs matching changes in both places.
std::string Unexpected::describe() const {
    switch (kind_) {
        case Kind::null: return "null";
        case Kind::boolean: return fmt::format("boolean `{}`", std::get<bool>(payload_) ? "true" : "false");
        case Kind::unsigned_integer: return fmt::format("integer `{}`", std::get<std::uint64_t>(payload_));
        case Kind::signed_integer: return fmt::format("integer `{}`", std::get<std::int64_t>(payload_));
        case Kind::floating: return fmt::format("floating point `{}`", format_float(std::get<double>(payload_)));
        case Kind::string: return "string " + quote_for_message(std::get<std::string>(payload_));
        case Kind::sequence: return "sequence";
        case Kind::map: return "map";
        case Kind::unit_variant: return "unit variant";
    }
    return "null";
}

// Writes the shortest digits that read back as the same double, and keeps a ".0" or an exponent so
// that the result cannot be mistaken for an integer. Plain notation is used while the decimal
// point lies near the digits, otherwise exponent notation.
std::string format_float(double value) {
    if (std::isnan(value)) return "NaN";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    std::string out;
    // Tests the sign bit because -0.0 is not less than zero; this is what makes it print as
    // "-0.0".
    if (std::signbit(value)) {
        out += '-';
        value = -value;
    }
    if (value == 0) return out + "0.0";

    // Shortest round-trip digits d.ddd and exponent e, so value = digits * 10^k.
    char buffer[64];
    // The longest result has 17 digits, a point and a four-character exponent after the e, 23
    // characters in total, so it fits the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
    const std::string_view scientific(buffer, static_cast<std::size_t>(result.ptr - buffer));
    const std::size_t e_at = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e_at)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::string_view exponent_text = scientific.substr(e_at + 1);
    // `from_chars` does not accept a leading plus and would leave the exponent at 0. A minus is
    // understood.
    if (!exponent_text.empty() && exponent_text.front() == '+') exponent_text.remove_prefix(1);
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    // For 2.5 the digits are "25" and the exponent is 0, so k = -1 and kk = 1: the point goes
    // after the first digit.
    const int k = exponent - (length - 1);
    const int kk = length + k;  // position of the decimal point
    // Whole numbers: 1e15 has one digit, k = 15 and kk = 16, so 15 zeros are appended. 1e16 has kk
    // = 17 and falls through to the exponent form.
    if (k >= 0 && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (kk > 0 && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (kk > -5 && kk <= 0) {
        // For 0.00001, kk is -4, which puts four zeros between the point and the 1.
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else if (length == 1) {
        out += digits;
        // kk - 1 equals the exponent that was parsed above, because kk is the exponent plus one.
        out += fmt::format("e{}", kk - 1);
    } else {
        out += digits.substr(0, 1);
        out += '.';
        out += digits.substr(1);
        out += fmt::format("e{}", kk - 1);
    }
    return out;
}

namespace {

// Characters that a message shows as an escape rather than as themselves:
// control, format, unassigned, private-use and separator characters (the
// plain space excepted) and combining marks that would attach to the quote.
bool shown_escaped(UChar32 c) {
    // The plain space is itself a space separator and would be escaped below; other members of
    // that category, such as the no-break space, are.
    if (c == ' ') return false;
    // Checked ahead of the category, since combining marks are not among the cases listed below.
    if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
    switch (u_charType(c)) {
        case U_CONTROL_CHAR:
        case U_FORMAT_CHAR:
        case U_SURROGATE:
        case U_PRIVATE_USE_CHAR:
        case U_UNASSIGNED:
        case U_LINE_SEPARATOR:
        case U_PARAGRAPH_SEPARATOR:
        case U_SPACE_SEPARATOR:
            return true;
        default:
            return false;
    }
}

}  // namespace

// Escapes by code point rather than by byte, so readable non-ASCII text survives while invisible
// characters become visible.
std::string quote_for_message(std::string_view text) {
    std::string out = "\"";
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        const std::int32_t start = i;
        UChar32 c;
        // Moves `i` past one code point and makes `c` negative if the bytes are not valid UTF-8,
        // so the loop advances even on broken input.
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            out += "\\u{fffd}";
            continue;
        }
        // Comes before the printable range because the quote and the backslash are printable too.
        // Each `continue` goes on to the next character of the text.
        switch (c) {
            case '\0': out += "\\0"; continue;
            case '\t': out += "\\t"; continue;
            case '\r': out += "\\r"; continue;
            case '\n': out += "\\n"; continue;
            case '\\': out += "\\\\"; continue;
            case '"': out += "\\\""; continue;
            default: break;
        }
        if (c < 0x7f && c >= 0x20) {
            out += static_cast<char>(c);
        } else if (shown_escaped(c)) {
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        } else {
            // Copies the original bytes from `start` up to `i`, so the character needs no encoding
            // again.
            out.append(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    out += '"';
    return out;
}

}  // namespace quillset::json
