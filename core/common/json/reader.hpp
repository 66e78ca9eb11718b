#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/common/json/read_error.hpp"
#include "core/common/json/unexpected.hpp"

namespace quillset::json {

// A JSON number as found: unsigned when it is a non-negative integer that fits
// 64 bits, signed when a negative one fits, floating otherwise ("-0" included).
struct Number {
    enum class Kind : std::uint8_t { unsigned_integer, signed_integer, floating };
    Kind kind = Kind::unsigned_integer;
    std::uint64_t unsigned_value = 0;
    std::int64_t signed_value = 0;
    double floating_value = 0;

    Unexpected unexpected() const;
};

// The strict pull parser under every reader: a cursor over the bytes with
// line and column tracking. Each operation returns false after recording the
// first failure; later failures never replace it. Nesting is counted, so a
// read never recurses without bound.
class Reader {
public:
    // Arrays and objects a read keeps may nest 127 deep (the outermost value
    // counts as the first level); a skipped value may nest as deep, counted
    // from itself.
    static constexpr int kNestingLimit = 128;

    // `Source::value`: the bytes are the text of a value that was already
    // parsed (a command argument); its messages carry no position and a
    // record array with extra elements is refused by length.
    enum class Source : std::uint8_t { text, value };

    explicit Reader(std::string_view input, Source source = Source::text) : input_(input), source_(source) {}

    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // ---- failures
    bool failed() const { return failed_; }
    const ReadError& error() const { return error_; }
    ReadError take_error();
    bool reads_value() const { return source_ == Source::value; }

    // Unpositioned: the enclosing value places it when it ends.
    bool fail(std::string message);
    // At the bytes consumed so far.
    bool fail_here(std::string message);
    // Including the byte looked at next.
    bool fail_at_peek(std::string message);
    // Gives an unpositioned failure the current position.
    void place_error();

    // ---- bytes
    // Skips JSON white space; the next byte, or -1 at the end of the input.
    int peek_value_start();
    void eat() { ++index_; }
    Position position() const { return position_of(index_); }
    // Bytes consumed so far, to cut a value's own text out of the input.
    std::size_t offset() const { return index_; }

    // ---- scalars; each starts where peek_value_start() stopped
    // A string (the next byte is its quote). The view is valid until the next string is read.
    bool read_string(std::string_view& out);
    // A number (the next byte is "-" or a digit).
    bool read_number(Number& out);
    // The rest of a literal after its first byte was eaten ("ull", "rue", "alse").
    bool read_literal(std::string_view rest);
    // Reads the scalar that stands where a value of `expected` should be (so
    // its text can be described) and fails with "invalid type". Always false.
    bool refuse_type(std::string_view expected);
    // Any value, checked for syntax and dropped.
    bool skip_value();
    // Any value, kept.
    bool read_any(nlohmann::json& out);

    // ---- containers
    // Runs `body` between "{" (the next byte) and "}": counts the nesting level,
    // checks the closing bracket and places the body's unpositioned failure.
    template <typename Body>
    bool in_object(Body&& body) {
        return in_brackets(true, body);
    }
    template <typename Body>
    bool in_array(Body&& body) {
        return in_brackets(false, body);
    }
    // The next key of an object, or no key at its "}". `first` starts true.
    bool next_key(bool& first, std::optional<std::string_view>& key);
    // The ":" after a key.
    bool key_colon();
    // Whether an array has another element; `first` starts true.
    bool next_element(bool& first, bool& more);
    // Only white space may remain.
    bool end_of_input();

private:
    template <typename Body>
    bool in_brackets(bool object, Body& body) {
        if (!enter()) return false;
        eat();
        const bool ok = body();
        leave();
        const bool closed = object ? close_object() : close_array();
        if (!ok) place_error();
        return ok && closed;
    }
    bool enter();
    void leave() { ++remaining_depth_; }
    bool close_object();
    bool close_array();
    int peek_byte() const { return index_ < input_.size() ? static_cast<unsigned char>(input_[index_]) : -1; }
    Position position_of(std::size_t index) const;
    bool read_escape();
    bool read_unicode_escape();
    bool read_hex4(std::uint16_t& out);
    bool read_float(std::size_t start, Number& out);
    bool skip_string();
    bool skip_escape();
    bool skip_number();
    void append_code_point(std::uint32_t code_point);

    std::string_view input_;
    std::size_t index_ = 0;
    Source source_;
    int remaining_depth_ = kNestingLimit;
    bool failed_ = false;
    ReadError error_;
    std::string scratch_;
    std::string skip_stack_;
};

}  // namespace quillset::json
