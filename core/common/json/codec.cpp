/*
 * Turns JSON strings, booleans, numbers, timestamps and paths into C++ values on top of Reader,
 * and reads a whole text as an untyped value. The typed readers first peek at the character that
 * starts the value, which decides between an end-of-input error, a wrong-type error and the actual
 * read. A failure is recorded in the Reader and passed up as false, so callers stop at the first
 * false and the error is taken from the reader at the end.
 */
#include "core/common/json/codec.hpp"

namespace quillset::json {

namespace {

// Reads a number where a number of type `name` is expected.
bool read_number_value(Reader& reader, std::string_view name, Number& number) {
    // Peeking does not consume the character, so read_number still sees the minus sign or first
    // digit. Text such as +1 or .5 is refused by type here, before a number is scanned.
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c != '-' && (c < '0' || c > '9')) return reader.refuse_type(name);
    return reader.read_number(number);
}

// Reads a string where a string described by `expected` should stand.
bool read_text(Reader& reader, std::string_view expected, std::string_view& out) {
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c != '"') return reader.refuse_type(expected);
    return reader.read_string(out);
}

}  // namespace

bool Codec<std::string>::read(Reader& reader, std::string& out) {
    std::string_view text;
    if (!read_text(reader, "a string", text)) return false;
    // Copies the characters, so the result does not depend on the view the reader handed out.
    out.assign(text);
    return true;
}

bool Codec<bool>::read(Reader& reader, bool& out) {
    const int c = reader.peek_value_start();
    if (c < 0) return reader.fail_at_peek("EOF while parsing a value");
    if (c != 't' && c != 'f') return reader.refuse_type("a boolean");
    // The first letter already tells the two literals apart, so it is consumed and the remainder
    // is matched as rue or alse. out is set before that match, so a failed read may still have
    // changed it.
    reader.eat();
    out = c == 't';
    return reader.read_literal(out ? "rue" : "alse");
}

bool read_unsigned_integer(Reader& reader, std::uint64_t max, std::string_view name, std::uint64_t& out) {
    Number number;
    if (!read_number_value(reader, name, number)) return false;
    switch (number.kind) {
        case Number::Kind::unsigned_integer:
            // With a max of 255, the input 256 leaves the switch and is reported as an invalid
            // value, just like a negative number, while 1.5 is an invalid type. out keeps its old
            // value in these cases.
            if (number.unsigned_value > max) break;
            out = number.unsigned_value;
            return true;
        case Number::Kind::signed_integer: break;
        case Number::Kind::floating: return reader.fail_here(invalid_type_message(number.unexpected(), name));
    }
    return reader.fail_here(invalid_value_message(number.unexpected(), name));
}

bool read_signed_integer(Reader& reader, std::int64_t min, std::int64_t max, std::string_view name,
                         std::int64_t& out) {
    Number number;
    if (!read_number_value(reader, name, number)) return false;
    switch (number.kind) {
        case Number::Kind::unsigned_integer:
            // For i8 the max is 127, so 200 stops here. The cast keeps the comparison unsigned and
            // relies on max not being negative; past this check the value fits std::int64_t.
            if (number.unsigned_value > static_cast<std::uint64_t>(max)) break;
            out = static_cast<std::int64_t>(number.unsigned_value);
            return true;
        case Number::Kind::signed_integer:
            if (number.signed_value < min || number.signed_value > max) break;
            out = number.signed_value;
            return true;
        case Number::Kind::floating: return reader.fail_here(invalid_type_message(number.unexpected(), name));
    }
    return reader.fail_here(invalid_value_message(number.unexpected(), name));
}

bool Codec<double>::read(Reader& reader, double& out) {
    Number number;
    if (!read_number_value(reader, "f64", number)) return false;
    switch (number.kind) {
        // Integers are accepted for a double, but beyond 2^53 they can be rounded:
        // 9007199254740993 becomes 9007199254740992.
        case Number::Kind::unsigned_integer: out = static_cast<double>(number.unsigned_value); break;
        case Number::Kind::signed_integer: out = static_cast<double>(number.signed_value); break;
        case Number::Kind::floating: out = number.floating_value; break;
    }
    return true;
}

bool Codec<Timestamp>::read(Reader& reader, Timestamp& out) {
    std::string_view text;
    if (!read_text(reader, "an RFC 3339 formatted date and time string", text)) return false;
    const std::optional<Timestamp> time = Timestamp::parse_rfc3339(text);
    // The string has already been read, so whatever made the parse fail, the same message is
    // reported and out stays unchanged.
    if (!time) return reader.fail_here("input contains invalid characters");
    out = *time;
    return true;
}

bool Codec<std::filesystem::path>::read(Reader& reader, std::filesystem::path& out) {
    std::string_view text;
    if (!read_text(reader, "path string", text)) return false;
    out = std::filesystem::path(std::string(text));
    return true;
}

std::expected<nlohmann::json, ReadError> parse_value(std::string_view text) {
    Reader reader(text);
    nlohmann::json value;
    // The end check runs only after a value was read, so a failure inside the value is not
    // followed by a second one about trailing text.
    if (reader.read_any(value) && reader.end_of_input()) return value;
    return std::unexpected(reader.take_error());
}

}  // namespace quillset::json
