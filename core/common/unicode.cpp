#include "core/common/unicode.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace quillset::unicode {

namespace {

// Most paths and names are plain ASCII: already in NFC, and lower-cased by a
// byte map, so they need no round trip through ICU.
bool is_ascii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text) any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    int32_t i = 0;
    while (i < length) {
        // Runs of ASCII eight bytes at a time: most text is nothing else.
        while (length - i >= 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, data + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0) break;
            i += 8;
        }
        if (i >= length) break;
        if (data[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

std::string_view trim(std::string_view text) {
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t start = 0;
    while (start < length) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(data, next, length, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            break;
        }
        start = next;
    }
    int32_t end = length;
    while (end > start) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(data, start, previous, c);
        if (c < 0 || !u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
}

std::string to_nfc(std::string_view text) {
    if (is_ascii(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    const icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    if (nfc->isNormalized(source, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    status = U_ZERO_ERROR;
    const icu::UnicodeString normalized = nfc->normalize(source, status);
    if (U_FAILURE(status)) {
        return std::string(text);
    }
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::string to_lower(std::string_view text) {
    if (is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    icu::UnicodeString value = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    value.toLower(icu::Locale::getRoot());
    std::string out;
    value.toUTF8String(out);
    return out;
}

std::string decode_lossy(std::string_view bytes) {
    if (is_valid_utf8(bytes)) return std::string(bytes);
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const auto length = static_cast<int32_t>(bytes.size());
    std::string out;
    out.reserve(bytes.size() + 8);
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c < 0) {
            out.append("\xEF\xBF\xBD");
        } else {
            out.append(bytes.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
        }
    }
    return out;
}

std::string describe_invalid_utf8(std::string_view bytes) {
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) return "invalid utf-8";
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    std::int32_t offset = 0;
    while (offset < length) {
        const std::int32_t start = offset;
        UChar32 c = 0;
        U8_NEXT(data, offset, length, c);
        if (c < 0) {
            // U8_NEXT stops after the maximal ill-formed subpart; one that runs to
            // the end and starts with a lead byte is a sequence cut short.
            if (offset == length && data[start] >= 0xC2 && data[start] <= 0xF4) {
                return "incomplete utf-8 byte sequence from index " + std::to_string(start);
            }
            return fmt::format("invalid utf-8 sequence of {} bytes from index {}", offset - start, start);
        }
    }
    return "invalid utf-8";
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    }
    return count;
}

std::size_t count_words(std::string_view text, std::size_t limit) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(text.data());
    std::size_t count = 0;
    bool in_word = false;
    std::size_t i = 0;
    while (i < text.size() && count < limit) {
        UChar32 c = data[i];
        if (c < 0x80) {
            ++i;
        } else {
            // Decoded in windows of at most four bytes, so a text of any length works.
            auto offset = static_cast<std::int32_t>(0);
            const auto window = static_cast<std::int32_t>(std::min<std::size_t>(4, text.size() - i));
            U8_NEXT(data + i, offset, window, c);
            i += static_cast<std::size_t>(offset);
        }
        const bool space = c < 0x80 ? (c == ' ' || (c >= '\t' && c <= '\r'))
                                    : c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
        if (!space && !in_word) ++count;
        in_word = !space;
    }
    return count;
}

}  // namespace quillset::unicode
