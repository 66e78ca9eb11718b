#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace quillset::base64 {

// Standard alphabet (RFC 4648 section 4) with "=" padding, no line breaks.
std::string encode(std::string_view bytes);

// URL- and file-name-safe alphabet (RFC 4648 section 5: "-" and "_" in place
// of "+" and "/"), without "=" padding.
std::string encode_url_unpadded(std::string_view bytes);

// Strict standard decoding: only alphabet characters, padding that brings the
// text to a multiple of four, and zero spare bits in the last character.
// The error text says what was wrong and where.
std::expected<std::string, std::string> decode(std::string_view text);

}  // namespace quillset::base64
