#include "desktop/assets/asset_table.hpp"

#include <algorithm>
#include <array>
#include <memory>
#include <utility>

#include <brotli/decode.h>
#include <glib.h>

#include "core/logging/log.hpp"

namespace quillset {

namespace {

const AssetEntry* find_entry(AssetTable table, std::string_view key) {
    const auto found = std::ranges::lower_bound(table, key, {}, &AssetEntry::key);
    return found != table.end() && found->key == key ? &*found : nullptr;
}

std::optional<std::string> decompress(const AssetEntry& entry) {
    std::string out;
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::size_t available_in = entry.size;
    const std::uint8_t* next_in = entry.data;
    std::array<std::uint8_t, 64 * 1024> buffer{};
    for (;;) {
        std::size_t available_out = buffer.size();
        std::uint8_t* next_out = buffer.data();
        const auto result =
            BrotliDecoderDecompressStream(state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS) return out;
        if (result == BROTLI_DECODER_RESULT_ERROR || result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            return std::nullopt;
        }
    }
}

std::string percent_decoded(std::string_view text) {
    const std::string owned(text);
    gchar* decoded = g_uri_unescape_string(owned.c_str(), nullptr);
    if (!decoded) return owned;  // a broken escape is looked up as written
    std::string result(decoded);
    g_free(decoded);
    return result;
}

// "/" + the path's non-empty components joined by "/".
std::string key_of(std::string_view path) {
    std::string key;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end > start) {
            key += '/';
            key += path.substr(start, end - start);
        }
        start = end + 1;
    }
    return key.empty() ? "/" : key;
}

}  // namespace

std::optional<Asset> lookup_asset(AssetTable table, std::string_view path) {
    if (path.ends_with('/')) path.remove_suffix(1);
    std::string decoded = percent_decoded(path);
    std::string_view view = decoded;
    if (view.starts_with('/')) view.remove_prefix(1);
    const std::string key = key_of(view.empty() ? std::string_view("index.html") : view);

    const std::array<std::string, 4> candidates = {key, key + ".html", key + "/index.html", "/index.html"};
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (const AssetEntry* entry = find_entry(table, candidates[i])) {
            auto bytes = decompress(*entry);
            if (!bytes) {
                log_error("quillset::assets", "Embedded asset {} cannot be decompressed", entry->key);
                return std::nullopt;
            }
            return Asset{std::string(entry->key), std::move(*bytes)};
        }
        if (i + 1 < candidates.size()) {
            log_debug("quillset::assets", "Asset {} not found; trying {}", candidates[i], candidates[i + 1]);
        }
    }
    return std::nullopt;
}

std::string_view asset_content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes = {{
        {".html", "text/html"},
        {".js", "text/javascript"},
        {".mjs", "text/javascript"},
        {".css", "text/css"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".txt", "text/plain"},
    }};
    for (const auto& [extension, type] : kTypes) {
        if (key.ends_with(extension)) return type;
    }
    return "application/octet-stream";
}

}  // namespace quillset
