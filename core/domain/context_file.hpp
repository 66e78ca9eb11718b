#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/common/json/record.hpp"
#include "core/domain/context.hpp"
#include "core/common/error.hpp"

namespace quillset {

inline constexpr std::size_t kBinarySniffBytes = 8192;
// What a caller reads for looks_binary: the window and one byte more, which
// tells a character cut by the window's end from a file that ends there.
inline constexpr std::size_t kBinarySampleBytes = kBinarySniffBytes + 1;
// Larger files are hashed but never loaded.
inline constexpr std::uint64_t kContextFileReadLimit = 2 * 1024 * 1024;

// One read of a context file for the editor and the indexer.
struct ContextFileContent {
    std::string relative_path;   // normalized
    std::string canonical_path;  // inside the canonical project root
    std::string content;         // empty when oversized
    std::uint64_t size_bytes = 0;
    std::string content_hash;
    ContextResourceType resource_type;
    bool is_binary = false;  // binary files are refused, so always false here
    bool is_oversized = false;
    std::uint64_t line_count = 0;
    std::uint64_t char_count = 0;

    // relativePath, canonicalPath, content, sizeBytes, contentHash,
    // resourceType, isBinary, isOversized, lineCount, charCount.
    static const json::Record<ContextFileContent>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const ContextFileContent&) const = default;
};

// Judges the first 8,192 bytes: a NUL byte is binary, valid UTF-8 is text, and
// other bytes are binary when control bytes are more than a tenth of them or
// any is a C0 control other than tab, line feed, vertical tab, form feed and
// carriage return. When the bytes go on past the window, a character that the
// window's end cuts counts as valid if its start is well formed.
bool looks_binary(std::string_view bytes);

// rule, prompt, skill or file, from the lower-cased path.
ContextResourceType resource_type_for_path(std::string_view relative_path);

// The lines of a text as the editor counts them: a line feed ends a line, and
// text after the last one is a line of its own.
std::uint64_t count_text_lines(std::string_view text);

}  // namespace quillset
