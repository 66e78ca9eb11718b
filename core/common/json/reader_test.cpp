// test-label: helpers
#include "core/common/json/codec.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace quillset::json {
namespace {

// Turns the outcome of parsing into one string that a test can compare. An accepted text gives the
// marker "(no error)", so a case that was meant to fail shows up as a plain mismatch instead of
// reading an error that isn't there.
template <typename T>
std::string error_of(std::string_view text) {
    auto result = parse<T>(text);
    if (result) return "(no error)";
    return result.error().to_string();
}

using TextMap = std::map<std::string, std::string>;

// One row of a table test: the input and the exact message expected, position included. The target
// type is not part of the row; the loop that runs the table picks it.
struct Case {
    std::string text;
    std::string error;
};

// Reads into an untyped JSON value, so no type check can get in first and the messages come from
// the syntax alone. At the end of input the column equals the number of bytes read, as in "[1,"
// with column 3; otherwise it mostly names the offending byte, as in "[-x]", where the x is the
// third.
TEST(JsonReader, SyntaxMessagesCarryTheirPosition) {
    const std::vector<Case> cases = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"   ", "EOF while parsing a value at line 1 column 3"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"[-x]", "invalid number at line 1 column 3"},
        {"01", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.x", "invalid number at line 1 column 3"},
        {"1e", "EOF while parsing a value at line 1 column 2"},
        {"1e+x", "invalid number at line 1 column 4"},
        {"1e400", "number out of range at line 1 column 5"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"x", "expected value at line 1 column 1"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\\x\"", "invalid escape at line 1 column 4"},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
        {"\"\\u12zz\"", "invalid escape at line 1 column 7"},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
        {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"{\n  \"a\": [1,\n  2,]\n}", "trailing comma at line 3 column 5"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of<nlohmann::json>(c.text), c.error) << c.text;
    }
}

TEST(JsonReader, AnyValueKeepsNumbersStringsAndTheLaterOfRepeatedKeys) {
    // The list walks the number kinds: 18446744073709551615 is the largest unsigned 64-bit value
    // and stays an integer, while one more no longer fits and becomes a double. The key "a" comes
    // twice, first as text and then as null, and the trailing blanks must be accepted.
    auto value = parse_value(" {\"b\": [1, -2, 2.5, -0, 18446744073709551615, 18446744073709551616],"
                             " \"a\": \"\\u00e9\\ud83d\\ude00\\n\", \"a\": null, \"c\": true} \r\n\t");
    ASSERT_TRUE(value) << value.error().to_string();
    const auto& numbers = (*value)["b"];
    EXPECT_TRUE(numbers[0].is_number_unsigned());
    EXPECT_EQ(numbers[1].get<std::int64_t>(), -2);
    EXPECT_EQ(numbers[2].get<double>(), 2.5);
    // Minus zero has to be a float, because an integer zero cannot hold the sign.
    EXPECT_TRUE(numbers[3].is_number_float());
    EXPECT_EQ(numbers[4].get<std::uint64_t>(), 18446744073709551615ULL);
    EXPECT_TRUE(numbers[5].is_number_float());
    EXPECT_TRUE((*value)["a"].is_null());
    EXPECT_EQ(parse<std::string>("\"\\u00e9\\ud83d\\ude00\\n\\/\\\"\"").value(), "é😀\n/\"");
}

// Checks that no value is converted to fit its target, except that a double takes an integer. A
// number of the right kind but outside the range is an "invalid value"; a value of another kind is
// an "invalid type".
TEST(JsonReader, ValueTypesAreStrict) {
    // Scalars are reported after they have been read, so "null" gives column 4. Arrays and objects
    // are refused before their opening bracket is consumed, so "[1]" gives column 0 and " {}"
    // gives column 1, the leading blank. A float is quoted from its parsed value and not its
    // spelling: 1e3 appears as 1000.0.
    const std::vector<Case> u64_cases = {
        {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
        {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
        {"1e3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
        {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
        {"18446744073709551616", "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
        {"\"1\"", "invalid type: string \"1\", expected u64 at line 1 column 3"},
        {"null", "invalid type: null, expected u64 at line 1 column 4"},
        {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
        {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
        {" {}", "invalid type: map, expected u64 at line 1 column 1"},
    };
    for (const auto& c : u64_cases) {
        EXPECT_EQ(error_of<std::uint64_t>(c.text), c.error) << c.text;
    }
    EXPECT_EQ(parse<std::uint64_t>("18446744073709551615").value(), 18446744073709551615ULL);
    // 4294967296 is 2^32, one past the largest u32; the next check shows that the limit itself is
    // accepted.
    EXPECT_EQ(error_of<std::uint32_t>("4294967296"), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
    EXPECT_EQ(parse<std::uint32_t>("4294967295").value(), 4294967295U);
    EXPECT_EQ(parse<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
    // One above the largest i64 still fits an unsigned 64-bit integer, so the message can quote it
    // exactly as an integer instead of as a rounded float.
    EXPECT_EQ(error_of<std::int64_t>("9223372036854775808"),
              "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19");
    EXPECT_EQ(error_of<std::int32_t>("-2147483649"), "invalid value: integer `-2147483649`, expected i32 at line 1 column 11");
    EXPECT_EQ(parse<double>("3").value(), 3.0);

    EXPECT_EQ(error_of<std::string>("null"), "invalid type: null, expected a string at line 1 column 4");
    EXPECT_EQ(error_of<std::string>("12"), "invalid type: integer `12`, expected a string at line 1 column 2");
    EXPECT_EQ(error_of<bool>("\"true\""), "invalid type: string \"true\", expected a boolean at line 1 column 6");
    EXPECT_EQ(error_of<std::vector<bool>>("{}"), "invalid type: map, expected a sequence at line 1 column 0");
    EXPECT_EQ(error_of<std::vector<bool>>("[true,1]"), "invalid type: integer `1`, expected a boolean at line 1 column 7");
    EXPECT_EQ(error_of<TextMap>("{\"a\":1}"),
              "invalid type: integer `1`, expected a string at line 1 column 6");
    EXPECT_EQ(error_of<TextMap>("[]"), "invalid type: sequence, expected a map at line 1 column 0");
    // An optional adds no wording of its own: anything but null is judged by the inner type, so
    // the message asks for a string.
    EXPECT_EQ(error_of<std::optional<std::string>>("1"), "invalid type: integer `1`, expected a string at line 1 column 1");
    EXPECT_EQ(parse<std::optional<std::string>>(" null ").value(), std::nullopt);
    // A plain map lets the later of two equal keys win. A record differs here, since it refuses a
    // repeated known key.
    EXPECT_EQ((parse<TextMap>("{\"k\":\"1\",\"k\":\"2\"}").value()),
              (TextMap{{"k", "2"}}));
}

TEST(JsonReader, TimesAcceptAnyOffsetAndRefuseOtherText) {
    // The offset is applied when the time is written back: 07:06 at +02:00 becomes 05:06 in UTC,
    // and the fraction .5 is padded to three digits.
    EXPECT_EQ(parse<Timestamp>("\"2026-03-04T07:06:07.5+02:00\"")->to_json_text(), "2026-03-04T05:06:07.500Z");
    // Column 11 is the closing quote, nine letters plus two quotes, because the text is
    // interpreted after the whole string has been read.
    EXPECT_EQ(error_of<Timestamp>("\"yesterday\""), "input contains invalid characters at line 1 column 11");
    EXPECT_EQ(error_of<Timestamp>("5"),
              "invalid type: integer `5`, expected an RFC 3339 formatted date and time string at line 1 column 1");
}

// Builds `depth` opening brackets followed by as many closing ones, so 2 gives "[[]]". The depth
// must not be negative, since the cast would turn it into an enormous length.
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

TEST(JsonReader, NestingIsLimitedWithoutRecursingDeeply) {
    // 127 levels are the deepest accepted nesting. With 128, the error falls on the 128th opening
    // bracket, before any closing bracket is read.
    EXPECT_TRUE(parse_value(nested_arrays(127)));
    EXPECT_EQ(parse_value(nested_arrays(128)).error().to_string(), "recursion limit exceeded at line 1 column 128");
    EXPECT_EQ(parse_value(nested_arrays(100'000)).error().message(), "recursion limit exceeded");
    std::string objects;
    // The objects are opened but never closed. The expected message shows that the depth limit is
    // hit long before the end of input could be reported.
    for (int i = 0; i < 100'000; ++i) objects += "{\"a\":";
    EXPECT_EQ(parse_value(objects).error().message(), "recursion limit exceeded");
}

TEST(JsonReader, FoundValuesAreDescribedAsMessagesQuoteThem) {
    EXPECT_EQ(format_float(1.0), "1.0");
    EXPECT_EQ(format_float(0.1), "0.1");
    EXPECT_EQ(format_float(-2.5), "-2.5");
    // These two lines sit on either side of the switch to exponent form: 1e15 has 16 digits before
    // the point and is written out, 1e16 would need 17.
    EXPECT_EQ(format_float(1e15), "1000000000000000.0");
    EXPECT_EQ(format_float(1e16), "1e16");
    EXPECT_EQ(format_float(123456789012345680.0), "1.2345678901234568e17");
    // The matching edge for small values: four zeros after the point are still written out, a
    // fifth turns the number into 1e-6.
    EXPECT_EQ(format_float(0.00001), "0.00001");
    EXPECT_EQ(format_float(0.000001), "1e-6");
    EXPECT_EQ(format_float(1.5e-7), "1.5e-7");
    EXPECT_EQ(format_float(-0.0), "-0.0");

    EXPECT_EQ(Unexpected::string("a\"b\\\n\t\r\x01\x7f é\u200b\u0301").describe(),
              "string \"a\\\"b\\\\\\n\\t\\r\\u{1}\\u{7f} é\\u{200b}\\u{301}\"");
    EXPECT_EQ(Unexpected::of(nlohmann::json::parse("[1]")).describe(), "sequence");
    EXPECT_EQ(Unexpected::of(nlohmann::json(-3)).describe(), "integer `-3`");
    EXPECT_EQ(Unexpected::unit_variant().describe(), "unit variant");
}

}  // namespace
}  // namespace quillset::json
