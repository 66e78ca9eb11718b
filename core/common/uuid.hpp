#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillset::uuid {

using Bytes = std::array<std::uint8_t, 16>;

// Accepts the four standard text forms: 32 hex digits, hyphenated 8-4-4-4-12,
// the hyphenated form in braces, and "urn:uuid:" (any case) before the
// hyphenated form. Version and variant bits are not examined.
std::optional<Bytes> parse(std::string_view text);

// A random (version 4) UUID: 122 bits from the system's cryptographic source,
// version and variant bits set as RFC 4122 requires. Throws when the source
// fails, so no predictable value is ever handed out.
Bytes new_v4_bytes();

// A random (version 4) UUID in the lowercase hyphenated form.
std::string new_v4();

// The lowercase hyphenated form of the bytes.
std::string to_text(const Bytes& bytes);

}  // namespace quillset::uuid
