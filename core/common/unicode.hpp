#pragma once

#include <string>
#include <string_view>

namespace quillset::unicode {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates).
bool is_valid_utf8(std::string_view bytes);

// Removes characters with the White_Space property from both ends.
// Bytes that are not valid UTF-8 count as non-space.
std::string_view trim(std::string_view text);

// Unicode Normalization Form C. The input must be valid UTF-8.
std::string to_nfc(std::string_view text);

// Full Unicode lower-casing (language-neutral), e.g. "İ" becomes "i̇".
std::string to_lower(std::string_view text);

// Replaces every maximal ill-formed subsequence by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// The decoder's account of the first ill-formed sequence: "invalid utf-8
// sequence of <n> bytes from index <i>" (<n> the length of its maximal
// ill-formed subpart), or "incomplete utf-8 byte sequence from index <i>" when
// the bytes end inside a sequence; "invalid utf-8" when there is none to name.
std::string describe_invalid_utf8(std::string_view bytes);

// Number of Unicode scalar values of valid UTF-8 text.
std::size_t count_scalars(std::string_view text);

// Number of maximal runs of characters without the White_Space property,
// counting no further than `limit`. Bytes that are not valid UTF-8 count as
// non-space.
std::size_t count_words(std::string_view text, std::size_t limit);

}  // namespace quillset::unicode
