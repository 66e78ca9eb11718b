// test-label: desktop
#include "desktop/assets/asset_table.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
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

struct LookupCase {
    std::string path;
    std::string key;
};

// Each path is served from the entry under its key.
void expect_served_keys(AssetTable table, const std::vector<LookupCase>& cases) {
    for (const LookupCase& c : cases) {
        const auto asset = lookup_asset(table, c.path);
        ASSERT_TRUE(asset.has_value()) << c.path;
        EXPECT_EQ(asset->key, c.key) << c.path;
    }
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
    expect_served_keys(entries, {{"", "/index.html"},
                                           {"/", "/index.html"},
                                           {"/settings", "/index.html"},
                                           {"/index", "/index.html"},
                                           {"/assets/app.js/", "/assets/app.js"},
                                           {"/guide", "/guide.html"},
                                           {"/docs", "/docs/index.html"},
                                           {"/my%20file.txt", "/my file.txt"},
                                           {"/assets//app.js", "/assets/app.js"},
                                           {"/nothing/here.png", "/index.html"}});
    EXPECT_EQ(lookup_asset(entries, "/assets/app.js")->bytes, "console.log(1)");
    EXPECT_FALSE(lookup_asset(AssetTable{}, "/").has_value());
}

TEST(LookupAsset, TheEmbeddedFrontEndHoldsEveryBuiltFileExactly) {
    const AssetTable table = embedded_assets();
    ASSERT_FALSE(table.empty());
    const std::filesystem::path dist = QUILLSET_WEB_DIST;
    std::set<std::string> built;
    for (const auto& file : std::filesystem::recursive_directory_iterator(dist)) {
        if (!file.is_regular_file()) continue;
        const std::string key = "/" + file.path().lexically_relative(dist).generic_string();
        built.insert(key);
        std::ifstream in(file.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto asset = lookup_asset(table, key);
        ASSERT_TRUE(asset.has_value()) << key;
        EXPECT_EQ(asset->key, key);
        EXPECT_TRUE(asset->bytes == bytes) << key << " differs from the built file";
    }
    std::set<std::string> embedded;
    for (const AssetEntry& entry : table) embedded.emplace(entry.key);
    EXPECT_EQ(embedded, built);

    const auto bundle = std::ranges::find_if(
        table, [](const AssetEntry& entry) { return entry.key.starts_with("/assets/index-") && entry.key.ends_with(".js"); });
    ASSERT_NE(bundle, table.end());
    const std::string bundle_key(bundle->key);
    expect_served_keys(table, {{"", "/index.html"},
                               {"/", "/index.html"},
                               {"/settings", "/index.html"},
                               {"/index", "/index.html"},
                               {bundle_key + "/", bundle_key},
                               {"/quillset%2Dlogo.png", "/quillset-logo.png"},
                               {"/assets/no-such-chunk.js", "/index.html"}});
    const auto page = lookup_asset(table, "/");
    ASSERT_TRUE(page.has_value());
    EXPECT_NE(page->bytes.find("<div id=\"root\">"), std::string::npos);
    EXPECT_EQ(asset_content_type("/assets/index-1.js"), "text/javascript");
    EXPECT_EQ(asset_content_type("/quillset-logo.png"), "image/png");
}

}  // namespace
}  // namespace quillset
