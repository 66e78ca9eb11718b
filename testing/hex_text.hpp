#pragma once

#include <cstddef>
#include <string>

namespace quillset::testing {

// The bytes as lowercase hex digits, two a byte (how the fakes write digests).
inline std::string hex_text(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return text;
}

}  // namespace quillset::testing
