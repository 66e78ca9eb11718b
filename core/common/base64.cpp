/*
 * Converts bytes to base64 text and back. Both encoders share one routine that differs only in
 * alphabet and padding, while decoding accepts the standard padded form alone. The decoder looks
 * symbols up in a table derived from the standard alphabet at compile time, so the two directions
 * cannot drift apart. Bad input comes back as an error text with its position, not as an
 * exception.
 */
#include "core/common/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace quillset::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Maps each byte value to its 6-bit value, or to -1 outside the standard alphabet; "-" and "_" are
// therefore rejected by decode.
constexpr std::array<std::int8_t, 256> kValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}();

std::string describe(char c) {
    const auto byte = static_cast<unsigned char>(c);
    // The range leaves out the space and control bytes, which would be unreadable in a message; a
    // space shows as "byte 0x20".
    if (byte >= 0x21 && byte <= 0x7E) return fmt::format("'{}'", c);
    return fmt::format("byte 0x{:02X}", byte);
}

std::string encode_with(std::string_view alphabet, bool pad, std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve 8 characters. That is exact with padding and an
    // upper bound without.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16) |
                                    (std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8) |
                                    std::uint32_t(static_cast<unsigned char>(bytes[i + 2]));
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        out.push_back(alphabet[(group >> 6) & 63]);
        out.push_back(alphabet[group & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The leftover bytes sit at the top of the 24-bit group with zeros below, so the spare
        // bits are zero, as decode demands. "Ma" gives 0x4D6100, hence indices 19, 22 and 4:
        // "TWE", plus one "=" if padded.
        std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out.push_back(alphabet[(group >> 18) & 63]);
        out.push_back(alphabet[(group >> 12) & 63]);
        if (rest == 2) out.push_back(alphabet[(group >> 6) & 63]);
        if (pad) out.append(rest == 2 ? 1 : 2, '=');
    }
    return out;
}

}  // namespace

std::string encode(std::string_view bytes) { return encode_with(kAlphabet, true, bytes); }

std::string encode_url_unpadded(std::string_view bytes) { return encode_with(kUrlAlphabet, false, bytes); }

std::expected<std::string, std::string> decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::unexpected(fmt::format("invalid length {}: padded base64 comes in groups of four", text.size()));
    }
    // Counts at most two "=" from the end. Further ones stay in the data and fail there: "A==="
    // reports invalid padding at offset 1. Empty text passes and decodes to an empty string.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    const std::size_t data_length = text.size() - padding;

    std::string out;
    out.reserve(text.size() / 4 * 3);
    std::uint32_t group = 0;
    int bits = 0;
    for (std::size_t i = 0; i < data_length; ++i) {
        const std::int8_t value = kValues[static_cast<unsigned char>(text[i])];
        if (value < 0) {
            if (text[i] == '=') return std::unexpected(fmt::format("invalid padding at offset {}", i));
            return std::unexpected(fmt::format("invalid symbol {} at offset {}", describe(text[i]), i));
        }
        // The group is never cleared: old bits shift out at the top, and only the lowest 12 or
        // fewer are still needed.
        group = (group << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        // For "TWE=" the bit count goes 6, 12, 10: "M" is emitted at 12, leaving 4, and "a" at 10,
        // leaving 2 spare bits.
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((group >> bits) & 0xFF));
        }
    }
    // With one "=" the last character carries 2 spare bits, with two "=" it carries 4.
    if (bits > 0 && (group & ((1u << bits) - 1)) != 0) {
        // "TWF=" ends here, since F is 5 and its low two bits are 01. Refusing it means that each
        // byte string has just one accepted spelling.
        return std::unexpected(fmt::format("invalid last symbol {} at offset {}: its spare bits are not zero",
                                           describe(text[data_length - 1]), data_length - 1));
    }
    return out;
}

}  // namespace quillset::base64
