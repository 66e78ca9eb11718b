// test-label: helpers
#include "core/common/unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include "core/common/uuid.hpp"
#include "core/common/hashing.hpp"
#include "core/domain/validation.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

TEST(Unicode, TrimUsesTheWhiteSpaceProperty) {
    EXPECT_EQ(unicode::trim("\u00A0\u2003 a b \t\n\u3000"), "a b");
    EXPECT_EQ(unicode::trim("\u200B"), "\u200B");  // zero-width space is not White_Space
    EXPECT_EQ(unicode::trim("  "), "");
}

TEST(Unicode, LowerCaseNfcAndLossyDecoding) {
    EXPECT_EQ(unicode::to_lower("ÄBC"), "äbc");
    EXPECT_EQ(unicode::to_lower("\u0130"), "i\u0307");  // full, not simple, mapping
    EXPECT_EQ(unicode::to_nfc("e\u0301"), "\u00E9");
    EXPECT_EQ(unicode::decode_lossy("a\xff" "b"), "a\uFFFD" "b");
    EXPECT_EQ(unicode::decode_lossy("\xE2\x82"), "\uFFFD");  // truncated sequence: one replacement
    EXPECT_EQ(unicode::decode_lossy("\xED\xA0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogates are ill-formed
    EXPECT_FALSE(unicode::is_valid_utf8("\xC0\xAF"));  // overlong
    EXPECT_EQ(unicode::count_scalars("h\u00E9\U0001F600"), 3u);
}

// The check skips runs of ASCII a word at a time: wherever a sequence falls
// among them, and however a text ends, the answer is ICU's own.
TEST(Unicode, Utf8CheckAgreesWithIcuWhereverASequenceFalls) {
    const auto icu_valid = [](const std::string& text) {
        const auto* data = reinterpret_cast<const uint8_t*>(text.data());
        const auto length = static_cast<int32_t>(text.size());
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(data, i, length, c);
            if (c < 0) return false;
        }
        return true;
    };
    for (const char* sequence : {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\x80", "\xC3", "\xE2\x82",
                                 "\xC0\xAF", "\xED\xA0\x80", "\xFF"}) {
        for (std::size_t before = 0; before < 18; ++before) {
            for (std::size_t after : {0, 1, 7, 8, 9}) {
                const std::string text = std::string(before, 'a') + sequence + std::string(after, 'b');
                EXPECT_EQ(unicode::is_valid_utf8(text), icu_valid(text)) << before << " " << after;
            }
        }
    }
}

// Plain ASCII skips ICU; the answers must be the ones ICU gives.
TEST(Unicode, AsciiTextGetsTheSameAnswersAsIcu) {
    std::string every_byte;
    for (int c = 0; c < 0x80; ++c) every_byte.push_back(static_cast<char>(c));
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(every_byte);
    std::string icu_lower;
    icu::UnicodeString(source).toLower(icu::Locale::getRoot()).toUTF8String(icu_lower);
    UErrorCode status = U_ZERO_ERROR;
    std::string icu_nfc;
    icu::Normalizer2::getNFCInstance(status)->normalize(source, status).toUTF8String(icu_nfc);
    ASSERT_TRUE(U_SUCCESS(status));

    EXPECT_EQ(unicode::to_lower(every_byte), icu_lower);
    EXPECT_EQ(unicode::to_nfc(every_byte), icu_nfc);
    EXPECT_EQ(unicode::to_lower("Docs/README.MD"), "docs/readme.md");
    // One non-ASCII character sends the whole text through ICU.
    EXPECT_EQ(unicode::to_lower("README.\u0130"), "readme.i\u0307");
    EXPECT_EQ(unicode::to_nfc("Cafe\u0301/A.md"), "Caf\u00E9/A.md");
}

TEST(Unicode, WordsAreRunsBetweenWhiteSpaceUpToALimit) {
    EXPECT_EQ(unicode::count_words("", 10), 0u);
    // Zero-width space joins; a byte that is not UTF-8 is part of a word.
    EXPECT_EQ(unicode::count_words(" a\u00A0b\u3000c\u2028d\u200Be\xff f\u0085", 10), 5u);
    EXPECT_EQ(unicode::count_words("a b c d e", 3), 3u);
    for (int c = 0; c < 0x80; ++c) {
        const std::string text = std::string("a") + static_cast<char>(c) + "a";
        EXPECT_EQ(unicode::count_words(text, 10), u_hasBinaryProperty(c, UCHAR_WHITE_SPACE) ? 2u : 1u) << c;
    }
}

TEST(Uuid, NewIdsAreVersion4AndValid) {
    const std::string id = uuid::new_v4();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(id[14], '4');
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);
    EXPECT_TRUE(validate_id(id, "ID").has_value());
    EXPECT_NE(id, uuid::new_v4());
}

TEST(Hashing, FileAndBytesAgree) {
    EXPECT_EQ(hash_bytes_sha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hash_bytes_sha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    testing::TempDir dir;
    std::string content(40'000, 'x');  // several reads
    content += "\0tail";
    testing::write_test_file(dir / "f.bin", content);
    EXPECT_EQ(*hash_file_sha256(dir / "f.bin"), hash_bytes_sha256(content));
    const auto missing = hash_file_sha256(dir / "missing");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message,
              "Failed to open file for hashing " + (dir / "missing").string() + ": No such file or directory");
}

}  // namespace
}  // namespace quillset

TEST(DescribeInvalidUtf8Test, NamesTheFirstIllFormedSequenceItsLengthAndWhetherTheBytesEndInsideIt) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"\xFF\xFE", "invalid utf-8 sequence of 1 bytes from index 0"},
        {"ab\xC3\x28", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"a\xF0\x9F\x98(", "invalid utf-8 sequence of 3 bytes from index 1"},
        {"a\xE0\x80\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"a\xED\xA0\x80", "invalid utf-8 sequence of 1 bytes from index 1"},
        {"ok\xF0\x9F\x98", "incomplete utf-8 byte sequence from index 2"},
        {"ok\xC3", "incomplete utf-8 byte sequence from index 2"},
        {"ok\xC0", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"ok\x80", "invalid utf-8 sequence of 1 bytes from index 2"},
        {"valid \xC3\xA9", "invalid utf-8"},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(quillset::unicode::describe_invalid_utf8(bytes), expected);
    }
}
