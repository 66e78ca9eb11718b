#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace quillset::json {

// A value that did not fit, as the reader's messages describe it:
// "null", "boolean `true`", "integer `-1`", "floating point `1.5`",
// "string \"x\"", "sequence", "map" or "unit variant".
class Unexpected {
public:
    static Unexpected null();
    static Unexpected boolean(bool value);
    static Unexpected unsigned_integer(std::uint64_t value);
    static Unexpected signed_integer(std::int64_t value);
    static Unexpected floating(double value);
    static Unexpected string(std::string_view value);
    static Unexpected sequence();
    static Unexpected map();
    static Unexpected unit_variant();
    static Unexpected of(const nlohmann::json& value);

    std::string describe() const;

private:
    enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, sequence, map, unit_variant };
    using Payload = std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string>;
    explicit Unexpected(Kind kind, Payload payload = {}) : kind_(kind), payload_(std::move(payload)) {}

    Kind kind_;
    Payload payload_;
};

// Shortest text that reads back as the same double, always with a "." or an
// exponent ("1.0", "0.001", "1e20", "1.5e-7"); the form of numbers in messages
// and of floating values written as JSON.
std::string format_float(double value);

// The text in double quotes with backslash escapes for quotes, backslashes,
// control and other invisible characters, as messages quote received strings.
std::string quote_for_message(std::string_view text);

}  // namespace quillset::json
