// test-label: desktop
#include "desktop/assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace quillset {
namespace {

std::vector<unsigned char> compressed(const std::string& bytes) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64);
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                      reinterpret_cast<const std::uint8_t*>(bytes.data()), &size, out.data()));
    out.resize(size);
    return out;
}

TEST(LookupAsset, EveryUnknownAddressEndsAtThePage) {
    const auto page = compressed("<html>page</html>");
    const auto bundle = compressed("console.log(1)");
    const auto docs = compressed("docs index");
    const auto guide = compressed("guide");
    const auto spaced = compressed("spaced");
    const std::array<AssetEntry, 5> entries = {{
        {"/assets/app.js", bundle.data(), bundle.size()},
        {"/docs/index.html", docs.data(), docs.size()},
        {"/guide.html", guide.data(), guide.size()},
        {"/index.html", page.data(), page.size()},
        {"/my file.txt", spaced.data(), spaced.size()},
    }};
    struct Case {
        std::string path;
        std::string key;
    };
    for (const Case& c : std::vector<Case>{{"", "/index.html"},
                                           {"/", "/index.html"},
                                           {"/settings", "/index.html"},
                                           {"/index", "/index.html"},
                                           {"/assets/app.js/", "/assets/app.js"},
                                           {"/guide", "/guide.html"},
                                           {"/docs", "/docs/index.html"},
                                           {"/my%20file.txt", "/my file.txt"},
                                           {"/assets//app.js", "/assets/app.js"},
                                           {"/nothing/here.png", "/index.html"}}) {
        const auto asset = lookup_asset(entries, c.path);
        ASSERT_TRUE(asset.has_value()) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
    }
    EXPECT_EQ(lookup_asset(entries, "/assets/app.js")->bytes, "console.log(1)");
    EXPECT_FALSE(lookup_asset(AssetTable{}, "/").has_value());
}

TEST(LookupAsset, TheEmbeddedFrontEndHoldsThePageAndDecompressesWhole) {
    const AssetTable table = embedded_assets();
    ASSERT_FALSE(table.empty());
    for (const AssetEntry& entry : table) {
        const auto asset = lookup_asset(table, entry.key);
        ASSERT_TRUE(asset.has_value()) << entry.key;
        EXPECT_EQ(asset->key, entry.key);
    }
    const auto page = lookup_asset(table, "/");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->bytes.find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(asset_content_type("/assets/index-1.js"), "text/javascript");
    EXPECT_EQ(asset_content_type("/quillset-logo.png"), "image/png");
}

}  // namespace
}  // namespace quillset
