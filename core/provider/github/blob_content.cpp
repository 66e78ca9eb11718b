#include "core/provider/github/blob_content.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fmt/format.h>

#include "core/common/base64.hpp"
#include "core/common/unicode.hpp"

namespace quillset {
namespace {

// Drops characters with the White_Space property; the text comes from a JSON string, so it is UTF-8.
std::string remove_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* data = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t i = 0;
    while (i < length) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(data, i, length, c);
        if (c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE)) continue;
        out.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
    }
    return out;
}

}  // namespace

Result<std::string> decode_blob_content(const GitBlob& blob) {
    const std::string encoding = unicode::to_lower(blob.encoding);
    if (encoding == "utf8" || encoding == "utf-8") return blob.content;
    if (encoding == "base64") {
        auto decoded = base64::decode(remove_white_space(blob.content));
        if (!decoded) {
            return fail(ErrorCode::ProviderError, "Failed to decode base64 Git blob content: " + decoded.error());
        }
        return std::move(*decoded);
    }
    return fail(ErrorCode::ProviderError, fmt::format("Unsupported Git blob encoding: '{}'", encoding));
}

}  // namespace quillset
