#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/record.hpp"

// Text and path analyses of a context file: its frontmatter header, headings,
// counts, summary paragraph, template placeholders and related files. Pure
// functions; none fails, and every result stays within the bounds below
// whatever the input.
//
// Trimming and lower-casing are Unicode (White_Space, full lower-casing). The
// lines of a text are its pieces between line feeds: a carriage return right
// before a line feed is not part of the line, a final line feed starts no
// further line, and an empty text has no lines.
namespace quillset {

inline constexpr std::size_t kMaxInsightHeadings = 50;
inline constexpr std::uint64_t kMaxCountedWords = 100'000;
inline constexpr std::size_t kMaxSummaryLines = 4;
inline constexpr std::size_t kMaxTemplatePlaceholders = 10;
inline constexpr std::size_t kMaxRelatedFiles = 10;

// The parsed header of a context file. Only single-line values exist.
struct Frontmatter {
    // The last non-empty "description" or "desc" value.
    std::optional<std::string> description;
    // The last non-empty "name" or "title" value.
    std::optional<std::string> name;
    // Every glob of "globs"/"glob" keys and their list items, in order, duplicates kept.
    std::vector<std::string> globs;
    // The last recognised "alwaysApply"/"always_apply" value (keys compared lower-cased).
    std::optional<bool> always_apply;

    bool operator==(const Frontmatter&) const = default;
};

struct InsightHeading {
    std::uint64_t level = 1;  // 1 to 4
    std::string title;
    std::uint64_t line_number = 1;  // 1-based, in the whole file

    static const json::Record<InsightHeading>& json_record();

    bool operator==(const InsightHeading&) const = default;
};

struct TextStats {
    std::uint64_t line_count = 0;
    std::uint64_t char_count = 0;  // Unicode scalar values
    std::uint64_t word_count = 0;  // at most kMaxCountedWords
    std::uint64_t heading_count = 0;

    static const json::Record<TextStats>& json_record();

    bool operator==(const TextStats&) const = default;
};

// A header is present when both delimiter lines were found, even around an
// empty block. `body` views the `content` passed in.
struct FrontmatterSplit {
    std::optional<Frontmatter> header;
    std::string_view body;
};

FrontmatterSplit split_frontmatter(std::string_view content);
Frontmatter parse_frontmatter(std::string_view block);
// Trimmed; a value wrapped in a matching pair of ' or " loses the pair and is trimmed again.
std::string unquote_frontmatter_value(std::string_view value);

// Markdown headings of levels 1 to 4 outside fenced blocks, at most kMaxInsightHeadings.
std::vector<InsightHeading> extract_headings(std::string_view content);
TextStats compute_text_stats(std::string_view content, std::uint64_t heading_count);
// The first prose paragraph of a body (at most kMaxSummaryLines lines, joined by spaces).
std::optional<std::string> extract_summary_paragraph(std::string_view body);
// Names of "{{name}}" placeholders, each once, in order of first appearance,
// at most kMaxTemplatePlaceholders.
std::vector<std::string> find_template_placeholders(std::string_view content);
// Known paths that belong with `relative_path` (same folder, skills together,
// the root guides for tool folders, shared stem), "\" read as "/", sorted by
// bytes, at most kMaxRelatedFiles.
std::vector<std::string> suggest_related_context_files(std::string_view relative_path,
                                                       std::span<const std::string> available_paths);

}  // namespace quillset
