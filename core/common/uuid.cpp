#include "core/common/uuid.hpp"

#include "core/common/hex.hpp"

#include <cctype>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/rand.h>

namespace quillset::uuid {

namespace {

std::optional<Bytes> parse_simple(std::string_view hex) {
    if (hex.size() != 32) return std::nullopt;
    Bytes bytes{};
    for (size_t i = 0; i < 16; ++i) {
        const int high = hex_digit_value(hex[2 * i]);
        const int low = hex_digit_value(hex[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return bytes;
}

std::optional<Bytes> parse_hyphenated(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    char digits[32];
    size_t count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const bool hyphen_place = (i == 8 || i == 13 || i == 18 || i == 23);
        if (hyphen_place) {
            if (text[i] != '-') return std::nullopt;
            continue;
        }
        digits[count++] = text[i];
    }
    return parse_simple(std::string_view(digits, count));
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::optional<Bytes> parse(std::string_view text) {
    switch (text.size()) {
        case 32:
            return parse_simple(text);
        case 36:
            return parse_hyphenated(text);
        case 38:
            if (text.front() != '{' || text.back() != '}') return std::nullopt;
            return parse_hyphenated(text.substr(1, 36));
        case 45:
            if (!starts_with_ignoring_case(text, "urn:uuid:")) return std::nullopt;
            return parse_hyphenated(text.substr(9));
        default:
            return std::nullopt;
    }
}

std::string to_text(const Bytes& b) {
    return fmt::format("{:02x}{:02x}{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}-{:02x}{:02x}{:02x}{:02x}{:02x}{:02x}",
                       b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14],
                       b[15]);
}

Bytes new_v4_bytes() {
    Bytes bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without a working random source no identity can be trusted to be unique.
        throw std::runtime_error("random source unavailable");
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

std::string new_v4() { return to_text(new_v4_bytes()); }

}  // namespace quillset::uuid
