#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quillset {

// One embedded front-end file: its key ("/" + path in the build output) and
// its bytes compressed with Brotli.
struct AssetEntry {
    std::string_view key;
    const unsigned char* data = nullptr;
    std::size_t size = 0;
};

// A sorted table of embedded files.
using AssetTable = std::span<const AssetEntry>;

// The front end's build output, compiled into the program.
AssetTable embedded_assets();

// A served file: its bytes and the key it was found under.
struct Asset {
    std::string key;
    std::string bytes;
};

// The page's own addresses: one trailing "/" dropped, percent-escapes decoded,
// the empty path read as "index.html"; then the key itself, the key + ".html",
// the key + "/index.html" and finally "/index.html", so every unknown address
// serves the single page. None only when the table holds no page at all or an
// entry cannot be decompressed.
std::optional<Asset> lookup_asset(AssetTable table, std::string_view path);

// The MIME type of a served file, by its extension.
std::string_view asset_content_type(std::string_view key);

}  // namespace quillset
