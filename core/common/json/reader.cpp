/*
 * Parses JSON by moving one cursor, index_, forward over the input, peeking at a byte and eating
 * it once accepted. Containers are read through in_object and in_array, whose body asks next_key
 * or next_element for each step and leaves the closing bracket to the wrapper. Values are either
 * kept (read_any, read_string, read_number) or checked and dropped (skip_value), with separate
 * scanners for the two. Both paths share the first failure, held in failed_ and error_, so callers
 * just pass false upwards. Decoded strings share scratch_, so copy a returned view before reading
 * the next string.
 */
#include "core/common/json/reader.hpp"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>

#include <locale.h>

#include "core/common/hex.hpp"
#include "core/common/unicode.hpp"

namespace quillset::json {

namespace {

// Takes an int so that the -1 of peek_byte() counts as "no digit"; the digit loops rely on this to
// stop at the end of the input.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// JSON allows just these four bytes; isspace would also accept vertical tab and form feed.
bool is_white_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

// Bytes that end a run of plain string content.
bool ends_string_run(unsigned char c) { return c == '"' || c == '\\' || c < 0x20; }

// significand * 10 + digit would not fit 64 bits.
bool overflows(std::uint64_t significand, std::uint64_t digit) {
    // The maximum is 18446744073709551615, so after 1844674407370955161 a digit up to 5 still fits
    // and 6 does not. Testing before multiplying keeps the check itself from wrapping.
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    return significand > kMax / 10 || (significand == kMax / 10 && digit > kMax % 10);
}

// strtod in the "C" locale: the program's locale may use a decimal comma.
double parse_double(std::string_view text) {
    // Created once on first use and kept for the life of the program.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    // strtod needs a terminating zero, which a view into the input does not have. No end pointer
    // is asked for, because read_float has already checked the syntax.
    const std::string copy(text);
    return strtod_l(copy.c_str(), nullptr, c_locale);
}

}  // namespace

// Only the field that matches `kind` is meaningful; the other two keep their defaults.
Unexpected Number::unexpected() const {
    switch (kind) {
        case Kind::unsigned_integer: return Unexpected::unsigned_integer(unsigned_value);
        case Kind::signed_integer: return Unexpected::signed_integer(signed_value);
        case Kind::floating: break;
    }
    return Unexpected::floating(floating_value);
}

// Moves the error out but leaves failed_ set, so the reader stays failed and later failures are
// still ignored.
ReadError Reader::take_error() {
    ReadError error = std::move(error_);
    if (reads_value()) error.drop_position();
    return error;
}

// Returns false like its siblings, so a caller can write `return fail(...)`. For a key missing
// from `{"a":1}`, in_brackets first eats the "}" and then places the error, which gives column 7.
bool Reader::fail(std::string message) {
    if (!failed_) {
        failed_ = true;
        error_ = ReadError(std::move(message));
    }
    return false;
}

bool Reader::fail_here(std::string message) {
    if (!failed_) {
        failed_ = true;
        error_ = ReadError(std::move(message), position_of(index_));
    }
    return false;
}

bool Reader::fail_at_peek(std::string message) {
    if (!failed_) {
        failed_ = true;
        // Counts the offending byte as consumed: in `[1 2]` the cursor stands at offset 3 on the
        // "2" and the error says column 4. At the end of the input there is no such byte, hence
        // the cap.
        error_ = ReadError(std::move(message), position_of(std::min(index_ + 1, input_.size())));
    }
    return false;
}

// With nested containers the innermost one to end sets the position, and the calls from the outer
// ones then change nothing.
void Reader::place_error() {
    if (failed_) error_.set_position_if_unset(position_of(index_));
}

Position Reader::position_of(std::size_t index) const {
    const std::string_view consumed = input_.substr(0, index);
    Position position;
    position.line = 1 + static_cast<std::size_t>(std::count(consumed.begin(), consumed.end(), '\n'));
    const std::size_t last_line_break = consumed.rfind('\n');
    position.column = last_line_break == std::string_view::npos ? index : index - last_line_break - 1;
    return position;
}

// Consumes white space only, so calling it again returns the same byte. Bytes come back as 0 to
// 255, which keeps a 0xFF byte distinct from the -1 at the end.
int Reader::peek_value_start() {
    while (index_ < input_.size() && is_white_space(input_[index_])) ++index_;
    return peek_byte();
}

bool Reader::enter() {
    // The count starts at 128, so 127 open levels leave 1 and the next one reaches 0 and is
    // refused. The level is given back here because in_brackets returns without calling leave()
    // when enter() fails.
    if (--remaining_depth_ == 0) {
        ++remaining_depth_;
        return fail_at_peek("recursion limit exceeded");
    }
    return true;
}

// Also runs after a failed body. Its own failure is then ignored, but eating the bracket moves the
// cursor to where place_error puts an unpositioned error.
bool Reader::close_object() {
    const int c = peek_value_start();
    if (c == '}') {
        eat();
        return true;
    }
    if (c == ',') return fail_at_peek("trailing comma");
    if (c < 0) return fail_at_peek("EOF while parsing an object");
    return fail_at_peek("trailing characters");
}

bool Reader::close_array() {
    const int c = peek_value_start();
    if (c == ']') {
        eat();
        return true;
    }
    if (c == ',') {
        // The comma is eaten to see what follows: "]" makes it a trailing comma, anything else
        // means the body stopped before the last element, as when it reads one element of `[1,2]`.
        eat();
        if (peek_value_start() == ']') return fail_at_peek("trailing comma");
        return fail_at_peek("trailing characters");
    }
    if (c < 0) return fail_at_peek("EOF while parsing a list");
    return fail_at_peek("trailing characters");
}

bool Reader::next_key(bool& first, std::optional<std::string_view>& key) {
    key.reset();
    int c = peek_value_start();
    // The "}" stays unread for close_object.
    if (c == '}') return true;
    // A comma is a separator only after a first member. In `{,` it falls through to the branch
    // below and ends as "key must be a string".
    if (c == ',' && !first) {
        eat();
        c = peek_value_start();
    } else if (c >= 0) {
        if (!first) return fail_at_peek("expected `,` or `}`");
        first = false;
    } else {
        return fail_at_peek("EOF while parsing an object");
    }
    if (c == '"') {
        std::string_view text;
        if (!read_string(text)) return false;
        // The view may point into scratch_, so a caller that needs the key after reading a string
        // value must copy it first.
        key = text;
        return true;
    }
    if (c == '}') return fail_at_peek("trailing comma");
    if (c < 0) return fail_at_peek("EOF while parsing a value");
    return fail_at_peek("key must be a string");
}

bool Reader::key_colon() {
    const int c = peek_value_start();
    if (c == ':') {
        eat();
        return true;
    }
    if (c < 0) return fail_at_peek("EOF while parsing an object");
    return fail_at_peek("expected `:`");
}

bool Reader::next_element(bool& first, bool& more) {
    more = false;
    const int c = peek_value_start();
    if (c < 0) return fail_at_peek("EOF while parsing a list");
    if (c == ']') return true;
    // Before the first element no comma is due, so whatever stands here other than "]" is reported
    // as an element; for `[,1]` it is the value reader that refuses the comma.
    if (first) {
        first = false;
        more = true;
        return true;
    }
    if (c != ',') return fail_at_peek("expected `,` or `]`");
    eat();
    const int next = peek_value_start();
    if (next == ']') return fail_at_peek("trailing comma");
    if (next < 0) return fail_at_peek("EOF while parsing a value");
    more = true;
    return true;
}

// Meant for after the outermost value, since the value readers stop right behind their own last
// byte.
bool Reader::end_of_input() {
    if (peek_value_start() >= 0) return fail_at_peek("trailing characters");
    return true;
}

// ---- strings

bool Reader::read_string(std::string_view& out) {
    eat();  // the opening quote
    // `start` marks the raw bytes not yet copied. Without escapes the result is a view straight
    // into the input; the first escape switches to scratch_. For `ab\ncd`, "ab" is copied, then
    // the line break, and "cd" is appended at the closing quote.
    std::size_t start = index_;
    bool copied = false;
    bool non_ascii = false;
    scratch_.clear();
    while (true) {
        while (index_ < input_.size()) {
            const auto c = static_cast<unsigned char>(input_[index_]);
            if (ends_string_run(c)) break;
            // Records that raw bytes above ASCII were seen, so plain ASCII strings skip the UTF-8
            // check. Escapes need no flag, because read_unicode_escape lets no unpaired surrogate
            // through.
            non_ascii |= c >= 0x80;
            ++index_;
        }
        if (index_ == input_.size()) return fail_here("EOF while parsing a string");
        const char c = input_[index_];
        if (c == '"') {
            const std::string_view run = input_.substr(start, index_ - start);
            ++index_;
            if (copied) {
                scratch_.append(run);
                out = scratch_;
            } else {
                out = run;
            }
            // Checked on the finished string after the closing quote was consumed, so the error
            // position lies behind the string, not at the bad byte.
            if (non_ascii && !unicode::is_valid_utf8(out)) return fail_here("invalid unicode code point");
            return true;
        }
        if (c == '\\') {
            scratch_.append(input_.substr(start, index_ - start));
            copied = true;
            ++index_;
            if (!read_escape()) return false;
            start = index_;
            continue;
        }
        // Steps over the control byte so that the reported column includes it.
        ++index_;
        return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
    }
}

// Starts behind the backslash and appends the decoded character to scratch_. The selector byte is
// consumed before it is judged, so "invalid escape" is placed just after it.
bool Reader::read_escape() {
    if (index_ == input_.size()) return fail_here("EOF while parsing a string");
    switch (input_[index_++]) {
        case '"': scratch_ += '"'; return true;
        case '\\': scratch_ += '\\'; return true;
        case '/': scratch_ += '/'; return true;
        case 'b': scratch_ += '\b'; return true;
        case 'f': scratch_ += '\f'; return true;
        case 'n': scratch_ += '\n'; return true;
        case 'r': scratch_ += '\r'; return true;
        case 't': scratch_ += '\t'; return true;
        case 'u': return read_unicode_escape();
        default: return fail_here("invalid escape");
    }
}

bool Reader::read_hex4(std::uint16_t& out) {
    if (input_.size() - index_ < 4) {
        // Moves to the end so that a cut-off escape is reported where the input stops. The
        // subtraction above cannot wrap, as index_ never passes the input size here.
        index_ = input_.size();
        return fail_here("EOF while parsing a string");
    }
    int value = 0;
    bool valid = true;
    for (int i = 0; i < 4; ++i) {
        const int digit = hex_digit_value(input_[index_ + static_cast<std::size_t>(i)]);
        valid &= digit >= 0;
        // The mask turns the negative result for a non-hex byte into 15, which keeps `value`
        // within 16 bits; `valid` remembers the fault until all four bytes are consumed.
        value = value * 16 + (digit & 0xF);
    }
    index_ += 4;
    if (!valid) return fail_here("invalid escape");
    out = static_cast<std::uint16_t>(value);
    return true;
}

bool Reader::read_unicode_escape() {
    std::uint16_t lead;
    if (!read_hex4(lead)) return false;
    if (lead >= 0xDC00 && lead <= 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Outside the surrogate range the four digits are the code point itself.
    if (lead < 0xD800 || lead > 0xDBFF) {
        append_code_point(lead);
        return true;
    }
    // A leading surrogate must be followed by "\u" and a trailing one.
    for (const char expected : {'\\', 'u'}) {
        if (index_ == input_.size()) return fail_here("EOF while parsing a string");
        if (input_[index_++] != expected) return fail_here("unexpected end of hex escape");
    }
    std::uint16_t trail;
    if (!read_hex4(trail)) return false;
    if (trail < 0xDC00 || trail > 0xDFFF) return fail_here("lone leading surrogate in hex escape");
    // Each surrogate carries ten bits. For D83D and DE00 that is 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600.
    append_code_point(0x10000 + ((static_cast<std::uint32_t>(lead) - 0xD800) << 10) + (trail - 0xDC00));
    return true;
}

// Appends the UTF-8 form to scratch_, choosing the shortest length by range. U+20AC takes three
// bytes: 0xE0 | 2, 0x80 | 2 and 0x80 | 0x2C, which is E2 82 AC.
void Reader::append_code_point(std::uint32_t c) {
    if (c < 0x80) {
        scratch_ += static_cast<char>(c);
    } else if (c < 0x800) {
        scratch_ += static_cast<char>(0xC0 | (c >> 6));
        scratch_ += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        scratch_ += static_cast<char>(0xE0 | (c >> 12));
        scratch_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        scratch_ += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        scratch_ += static_cast<char>(0xF0 | (c >> 18));
        scratch_ += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        scratch_ += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        scratch_ += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Expects the opening quote to be eaten already, unlike read_string, which eats it itself. It
// neither writes scratch_ nor checks UTF-8.
bool Reader::skip_string() {
    while (true) {
        while (index_ < input_.size() && !ends_string_run(static_cast<unsigned char>(input_[index_]))) ++index_;
        if (index_ == input_.size()) return fail_here("EOF while parsing a string");
        const char c = input_[index_];
        if (c == '"') {
            ++index_;
            return true;
        }
        if (c != '\\') return fail_here("control character (\\u0000-\\u001F) found while parsing a string");
        ++index_;
        if (!skip_escape()) return false;
    }
}

bool Reader::skip_escape() {
    if (index_ == input_.size()) return fail_here("EOF while parsing a string");
    switch (input_[index_++]) {
        case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
            return true;
        case 'u': {
            // A skipped string is only checked for well-formed escapes.
            std::uint16_t ignored;
            return read_hex4(ignored);
        }
        default:
            return fail_here("invalid escape");
    }
}

// ---- literals and numbers

bool Reader::read_literal(std::string_view rest) {
    // Each byte is consumed before it is compared, so the column includes the wrong one. What
    // follows the literal is not looked at: `nullx` succeeds here and leaves the "x" for the next
    // read to refuse.
    for (const char expected : rest) {
        if (index_ == input_.size()) return fail_here("EOF while parsing a value");
        if (input_[index_++] != expected) return fail_here("expected ident");
    }
    return true;
}

// Collects the integer part in `significand` and hands over to read_float, from the same start,
// once a double is needed. The first byte is read without a bounds check, so the cursor must stand
// on one.
bool Reader::read_number(Number& out) {
    const std::size_t start = index_;
    const bool positive = input_[index_] != '-';
    if (!positive) eat();
    if (index_ == input_.size()) return fail_here("EOF while parsing a value");
    const char first = input_[index_++];
    std::uint64_t significand = 0;
    if (first == '0') {
        // Only one leading zero.
        if (is_digit(peek_byte())) return fail_at_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        significand = static_cast<std::uint64_t>(first - '0');
        while (is_digit(peek_byte())) {
            const auto digit = static_cast<std::uint64_t>(input_[index_] - '0');
            // Too large for 64 bits: the number is read as a double.
            if (overflows(significand, digit)) return read_float(start, out);
            ++index_;
            significand = significand * 10 + digit;
        }
    } else {
        return fail_here("invalid number");
    }
    // Only now is it known whether the digits were the whole number or just its integer part.
    const int next = peek_byte();
    if (next == '.' || next == 'e' || next == 'E') return read_float(start, out);
    if (positive) {
        out.kind = Number::Kind::unsigned_integer;
        out.unsigned_value = significand;
    } else if (significand == 0 || significand > (std::uint64_t{1} << 63)) {
        // "-0" and integers below the signed range are doubles.
        out.kind = Number::Kind::floating;
        // Negating after the conversion keeps the sign of zero, so "-0" becomes -0.0.
        out.floating_value = -static_cast<double>(significand);
    } else {
        out.kind = Number::Kind::signed_integer;
        // Unsigned negation also covers the lowest value: 0 - 2^63 is 2^63 again, which converts
        // to -9223372036854775808. Negating a signed 2^63 would overflow.
        out.signed_value = static_cast<std::int64_t>(0 - significand);
    }
    return true;
}

// Entered either in the middle of an integer too long for 64 bits or at its "." or exponent; in
// the second case the first digit loop does nothing.
bool Reader::read_float(std::size_t start, Number& out) {
    while (is_digit(peek_byte())) ++index_;
    if (peek_byte() == '.') {
        ++index_;
        if (!is_digit(peek_byte())) {
            return fail_at_peek(peek_byte() < 0 ? "EOF while parsing a value" : "invalid number");
        }
        while (is_digit(peek_byte())) ++index_;
    }
    if (peek_byte() == 'e' || peek_byte() == 'E') {
        ++index_;
        if (peek_byte() == '+' || peek_byte() == '-') ++index_;
        if (index_ == input_.size()) return fail_here("EOF while parsing a value");
        if (!is_digit(input_[index_++])) return fail_here("invalid number");
        while (is_digit(peek_byte())) ++index_;
    }
    // Converts the full text from `start`, sign included, so digits already added up in
    // read_number lose no precision.
    const double value = parse_double(input_.substr(start, index_ - start));
    // Too large an exponent, as in 1e400, yields infinity, which JSON cannot express. Values too
    // close to zero are accepted.
    if (std::isinf(value)) return fail_here("number out of range");
    out.kind = Number::Kind::floating;
    out.floating_value = value;
    return true;
}

// Expects a leading "-" to be eaten already. It checks the grammar without converting, so a
// skipped 1e400 passes although read_number refuses it.
bool Reader::skip_number() {
    const int first = peek_byte();
    if (first >= 0) ++index_;
    if (first == '0') {
        if (is_digit(peek_byte())) return fail_at_peek("invalid number");
    } else if (first >= '1' && first <= '9') {
        while (is_digit(peek_byte())) ++index_;
    } else {
        return fail_here("invalid number");
    }
    if (peek_byte() == '.') {
        ++index_;
        if (!is_digit(peek_byte())) return fail_at_peek("invalid number");
        while (is_digit(peek_byte())) ++index_;
    }
    if (peek_byte() == 'e' || peek_byte() == 'E') {
        ++index_;
        if (peek_byte() == '+' || peek_byte() == '-') ++index_;
        const int digit = peek_byte();
        // At the end of the input there is nothing to consume; the -1 then fails the digit test
        // below.
        if (digit >= 0) ++index_;
        if (!is_digit(digit)) return fail_here("invalid number");
        while (is_digit(peek_byte())) ++index_;
    }
    return true;
}

// ---- whole values

bool Reader::refuse_type(std::string_view expected) {
    // Already right for `null`; the other cases replace it. A malformed scalar returns its own
    // syntax error instead of "invalid type".
    Unexpected found = Unexpected::null();
    switch (peek_byte()) {
        case 'n':
            eat();
            if (!read_literal("ull")) return false;
            break;
        case 't':
            eat();
            if (!read_literal("rue")) return false;
            found = Unexpected::boolean(true);
            break;
        case 'f':
            eat();
            if (!read_literal("alse")) return false;
            found = Unexpected::boolean(false);
            break;
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number number;
            if (!read_number(number)) return false;
            found = number.unexpected();
            break;
        }
        case '"': {
            std::string_view text;
            if (!read_string(text)) return false;
            found = Unexpected::string(text);
            break;
        }
        // Containers are named without being read, so the position is in front of the bracket,
        // whereas for scalars it is behind the value.
        case '[': found = Unexpected::sequence(); break;
        case '{': found = Unexpected::map(); break;
        default: return fail_at_peek("expected value");
    }
    return fail_here(invalid_type_message(found, expected));
}

// Works without recursion: each round of the outer loop takes one value, closes the containers
// that end there, and reads the next key if the innermost one is an object. In `[{"a":1},2]` the
// stack goes "[", "[{", "[" and empty.
bool Reader::skip_value() {
    // The open arrays and objects of the skipped value, innermost last.
    std::string& open = skip_stack_;
    open.clear();
    while (true) {
        const int c = peek_value_start();
        bool opened = false;
        switch (c) {
            case -1: return fail_at_peek("EOF while parsing a value");
            case 'n': eat(); if (!read_literal("ull")) return false; break;
            case 't': eat(); if (!read_literal("rue")) return false; break;
            case 'f': eat(); if (!read_literal("alse")) return false; break;
            case '-': eat(); if (!skip_number()) return false; break;
            case '0': case '1': case '2': case '3': case '4':
            case '5': case '6': case '7': case '8': case '9':
                if (!skip_number()) return false;
                break;
            case '"': eat(); if (!skip_string()) return false; break;
            case '[': case '{':
                // Allows 127 open levels, like enter(), but counts from the skipped value and
                // leaves remaining_depth_ untouched.
                if (open.size() + 1 >= kNestingLimit) return fail_at_peek("recursion limit exceeded");
                eat();
                open.push_back(static_cast<char>(c));
                opened = true;
                break;
            default: return fail_at_peek("expected value");
        }
        // A scalar outside any container is the whole value. Past this line the stack is never
        // empty, which open.back() below depends on.
        if (!opened && open.empty()) return true;

        // Close what ends here and move to the next value.
        bool after_value = !opened;
        while (true) {
            const int next = peek_value_start();
            // Read anew in each round, since a pop changes the innermost container.
            const char frame = open.back();
            // A comma counts only after a value. In `[,1]` it is left unread, and the outer loop
            // refuses it with "expected value".
            if (next == ',' && after_value) {
                eat();
                break;
            }
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty()) return true;
                // The container just closed is itself a value of its parent, so a comma or another
                // closing bracket may follow.
                after_value = true;
                continue;
            }
            if (next < 0) return fail_at_peek(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object");
            if (after_value) return fail_at_peek(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
            // Reached only straight after an opening bracket, when the first element or key comes
            // next.
            break;
        }
        // Also reached after a comma, so `{"a":1,}` fails here because "}" is not a quote.
        if (open.back() == '{') {
            int next = peek_value_start();
            if (next < 0) return fail_at_peek("EOF while parsing an object");
            if (next != '"') return fail_at_peek("key must be a string");
            eat();
            if (!skip_string()) return false;
            next = peek_value_start();
            if (next < 0) return fail_at_peek("EOF while parsing an object");
            if (next != ':') return fail_at_peek("expected `:`");
            eat();
        }
    }
}

// Calls itself for elements and members, with the depth bounded by enter(). On failure `out` may
// hold a partly built value, so it is usable only when the result is true.
bool Reader::read_any(nlohmann::json& out) {
    switch (peek_value_start()) {
        case -1: return fail_at_peek("EOF while parsing a value");
        case 'n':
            eat();
            out = nullptr;
            return read_literal("ull");
        case 't':
            eat();
            out = true;
            return read_literal("rue");
        case 'f':
            eat();
            out = false;
            return read_literal("alse");
        case '-': case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': {
            Number number;
            if (!read_number(number)) return false;
            // Keeps the kind found, so large unsigned integers are not forced through a signed or
            // floating type.
            switch (number.kind) {
                case Number::Kind::unsigned_integer: out = number.unsigned_value; break;
                case Number::Kind::signed_integer: out = number.signed_value; break;
                case Number::Kind::floating: out = number.floating_value; break;
            }
            return true;
        }
        case '"': {
            std::string_view text;
            if (!read_string(text)) return false;
            out = std::string(text);
            return true;
        }
        case '[':
            out = nlohmann::json::array();
            // The body returns at "]" without eating it; in_array then closes the array.
            return in_array([&] {
                bool first = true;
                while (true) {
                    bool more;
                    if (!next_element(first, more)) return false;
                    if (!more) return true;
                    nlohmann::json element;
                    if (!read_any(element)) return false;
                    out.push_back(std::move(element));
                }
            });
        case '{':
            out = nlohmann::json::object();
            return in_object([&] {
                bool first = true;
                while (true) {
                    std::optional<std::string_view> key;
                    if (!next_key(first, key)) return false;
                    if (!key) return true;
                    // Copied before the member is read, because a string inside it would overwrite
                    // the scratch_ bytes the key may point to.
                    std::string name(*key);
                    if (!key_colon()) return false;
                    nlohmann::json member;
                    if (!read_any(member)) return false;
                    // A repeated key keeps the later value.
                    out[std::move(name)] = std::move(member);
                }
            });
        default:
            return fail_at_peek("expected value");
    }
}

}  // namespace quillset::json
