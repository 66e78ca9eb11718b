// test-label: http
#include "core/common/base64.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace quillset::base64 {
namespace {

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
        {std::string("\0\xFF\xFE\x80", 4), "AP/+gA=="},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode(text), bytes) << text;
    }
}

TEST(Base64, UrlFormUsesDashAndUnderscoreWithoutPadding) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {std::string("\xFB\xFF\xBF", 3), "-_-_"},
        {std::string("\0\xFF\xFE\x80", 4), "AP_-gA"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(encode_url_unpadded(bytes), text);
}

TEST(Base64, DecodingIsStrictAboutPaddingSymbolsAndSpareBits) {
    for (const std::string bad : {"Zg", "Zg=", "Zm8", "Zm9vY", "Zg===", "Z===", "====", "Zm=v", "Zh==", "Zm9=",
                                  "Zm9v\n", "Zm-v", "Zm_v", "Zm9v Zg=="}) {
        EXPECT_FALSE(decode(bad).has_value()) << bad;
    }
    EXPECT_THAT(decode("Zh==").error(), ::testing::HasSubstr("spare bits"));
    EXPECT_THAT(decode("Zg").error(), ::testing::HasSubstr("invalid length"));
}

}  // namespace
}  // namespace quillset::base64
