/*
 * Extracts structure from Markdown-like text without a full parser: a front matter header,
 * headings, counts, a summary paragraph and {{name}} placeholders; it also picks related files by
 * comparing paths. The line-based functions read through one small cursor whose lines are views
 * into the caller's buffer, so that buffer must outlive them. Splitting front matter uses the
 * cursor's offsets to cut the text, then hands the block to the header parser, which cleans each
 * value with the unquoting helper. The calls are independent of each other: what persists between
 * them is a compiled pattern and the JSON records, each built on first use.
 */
#include "core/domain/text_analysis.hpp"

#include <algorithm>
#include <set>

#include <re2/re2.h>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

// One line: its text without the line feed (nor a carriage return right before
// it), the offset where it starts, and the offset where the next line starts.
struct Line {
    // For "ab\r\ncd" the first line has text "ab", start 0 and next 4, so the length of the text
    // alone does not tell where the next line begins.
    std::string_view text;
    std::size_t start = 0;
    std::size_t next = 0;
};

// A forward-only cursor over text it does not own. To read the lines again, make a new one.
class Lines {
public:
    explicit Lines(std::string_view text) : text_(text) {}

    // A final line feed ends its line and does not open another: "a\n" gives one line, "a\n\n"
    // gives two, and empty text gives none.
    std::optional<Line> next() {
        if (position_ >= text_.size()) return std::nullopt;
        const std::size_t feed = text_.find('\n', position_);
        std::size_t end = feed == std::string_view::npos ? text_.size() : feed;
        const std::size_t next = feed == std::string_view::npos ? text_.size() : feed + 1;
        // The test against position_ keeps the look-back inside the current line; for a feed at
        // offset 0 it would otherwise read before the buffer. A carriage return at the very end of
        // the text, with no feed after it, is kept.
        if (feed != std::string_view::npos && end > position_ && text_[end - 1] == '\r') --end;
        Line line{text_.substr(position_, end - position_), position_, next};
        position_ = next;
        return line;
    }

private:
    std::string_view text_;
    std::size_t position_ = 0;
};

// Relies on unicode::trim returning a view into the same buffer, so the pointer difference is the
// width of the leading blanks. The empty case leaves early, before any pointers are subtracted.
std::string_view trim_start(std::string_view text) {
    const std::string_view trimmed = unicode::trim(text);
    if (trimmed.empty()) return {};
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

void append_globs(std::string_view value, std::vector<std::string>& globs) {
    if (value.size() >= 2 && value.front() == '[' && value.back() == ']') value = value.substr(1, value.size() - 2);
    std::size_t start = 0;
    // The bound is inclusive so that a start equal to the size yields one last, possibly empty,
    // piece. A missing comma is clamped to the size, which moves start to size + 1 and ends the
    // loop.
    while (start <= value.size()) {
        const std::size_t comma = std::min(value.find(',', start), value.size());
        std::string glob = unquote_frontmatter_value(value.substr(start, comma - start));
        if (!glob.empty()) globs.push_back(std::move(glob));
        start = comma + 1;
    }
}

// An unrecognized word gives no value rather than false, so the caller can tell it apart and leave
// its flag alone.
std::optional<bool> read_flag(std::string_view value) {
    const std::string lowered = unicode::to_lower(value);
    if (lowered == "true" || lowered == "yes" || lowered == "1") return true;
    if (lowered == "false" || lowered == "no" || lowered == "0") return false;
    return std::nullopt;
}

// Compiled once, on first use. The single capture group holds the name without its braces, and
// that is what the caller receives.
const RE2& placeholder_pattern() {
    static const RE2 pattern(R"(\{\{([a-zA-Z0-9_\-\.]+)\}\})");
    return pattern;
}

std::string with_forward_slashes(std::string_view path) {
    std::string out(path);
    std::ranges::replace(out, '\\', '/');
    return out;
}

// The folder (empty at the root) and the file name without its last
// extension; a name like ".gitignore" is its own stem.
struct PathParts {
    // Both are views into the path given to path_parts, so that string must stay alive and
    // unchanged while they are used.
    std::string_view folder;
    std::string_view stem;
};

// For "a/b/notes.tar.gz" the folder is "a/b" and the stem "notes.tar". Expects forward slashes,
// which is why callers convert the path first.
PathParts path_parts(std::string_view path) {
    // Trailing slashes are ignored, so "a/b/" is read like "a/b". A path that is empty or all
    // slashes has neither folder nor stem.
    const std::size_t last = path.find_last_not_of('/');
    if (last == std::string_view::npos) return {};
    path = path.substr(0, last + 1);
    const std::size_t slash = path.rfind('/');
    std::string_view name = path;
    std::string_view folder;
    if (slash != std::string_view::npos) {
        name = path.substr(slash + 1);
        folder = path.substr(0, slash);
        folder = folder.substr(0, folder.find_last_not_of('/') + 1);  // npos + 1 is 0
    }
    const std::size_t dot = name.rfind('.');
    // Without the ".." test its second dot would count as the start of an extension and leave ".".
    if (name != ".." && dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return {folder, name};
}

// Compares whole paths, case included, so a file of the same name in a deeper folder is not a root
// guide.
bool is_root_guide(std::string_view path) {
    return path == "AGENTS.md" || path == "CLAUDE.md" || path == ".agents/AGENTS.md" ||
           path == ".agents/architecture.md";
}

}  // namespace

FrontmatterSplit split_frontmatter(std::string_view content) {
    // The fallback for each failed check: no header, and the content exactly as passed, leading
    // blanks included.
    const FrontmatterSplit none{std::nullopt, content};
    const std::string_view text = trim_start(content);
    if (!text.starts_with("---")) return none;
    const std::size_t feed = text.find('\n');
    // The first line must be exactly three dashes once trimmed; "----" or "--- title" passes the
    // prefix test above but is rejected here.
    if (feed == std::string_view::npos || unicode::trim(text.substr(0, feed)) != "---") return none;
    const std::string_view rest = text.substr(feed + 1);
    Lines lines(rest);
    while (auto line = lines.next()) {
        if (unicode::trim(line->text) == "---") {
            // For "---\nname: A\n---\nBody" the closing line starts at 8 in rest and the next one
            // at 12, so the header block is "name: A\n" and the body is "Body".
            return {parse_frontmatter(rest.substr(0, line->start)), rest.substr(line->next)};
        }
    }
    // The opening line was never closed, so it counts as ordinary text and nothing is cut off.
    return none;
}

// Reads a small subset of YAML line by line and skips what it does not recognize instead of
// failing. A repeated name or description replaces the earlier one, while globs from several keys
// add up.
Frontmatter parse_frontmatter(std::string_view block) {
    Frontmatter header;
    bool list_mode = false;
    Lines lines(block);
    while (auto raw = lines.next()) {
        const std::string_view line = unicode::trim(raw->text);
        if (line.empty() || line.starts_with('#')) continue;
        if (list_mode) {
            // Items are handled before the colon test, so a glob that contains a colon is not
            // mistaken for a key. A line of dashes alone gives an empty item and is dropped.
            if (line.starts_with('-')) {
                const std::size_t item = std::min(line.find_first_not_of('-'), line.size());
                std::string glob = unquote_frontmatter_value(line.substr(item));
                if (!glob.empty()) header.globs.push_back(std::move(glob));
                continue;
            }
            // A line with a colon ends the list and is then read as a key below. Blank lines,
            // comments and lines without a colon leave the list open.
            if (line.find(':') != std::string_view::npos) list_mode = false;
        }
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view key_text = unicode::trim(line.substr(0, colon));
        if (key_text.empty()) continue;
        const std::string key = unicode::to_lower(key_text);
        // Only the first colon separates, so "name: a: b" gives the value "a: b".
        std::string value = unquote_frontmatter_value(line.substr(colon + 1));
        if (key == "description" || key == "desc") {
            if (!value.empty()) header.description = std::move(value);
        } else if (key == "name" || key == "title") {
            if (!value.empty()) header.name = std::move(value);
        } else if (key == "globs" || key == "glob") {
            if (value.empty()) {
                // "globs:" with nothing after it announces that the items follow on their own
                // lines.
                list_mode = true;
            } else {
                append_globs(value, header.globs);
            }
        } else if (key == "alwaysapply" || key == "always_apply") {
            // The flag is set only for a recognized word, so a misspelled value does not undo an
            // earlier one.
            if (auto flag = read_flag(value)) header.always_apply = flag;
        }
    }
    return header;
}

std::string unquote_frontmatter_value(std::string_view value) {
    const std::string_view text = unicode::trim(value);
    // Quotes are removed only as a matching pair. The inside is trimmed again, so a quoted " a "
    // gives "a", while text with a quote on one side is returned as it is.
    if (!text.empty() && (text.front() == '\'' || text.front() == '"') && text.back() == text.front()) {
        // A lone quote character is its own front and back, so it passes the pair test; it counts
        // as an empty value.
        if (text.size() == 1) return {};
        return std::string(unicode::trim(text.substr(1, text.size() - 2)));
    }
    return std::string(text);
}

std::vector<InsightHeading> extract_headings(std::string_view content) {
    std::vector<InsightHeading> headings;
    bool in_fence = false;
    std::uint64_t line_number = 0;
    Lines lines(content);
    while (headings.size() < kMaxInsightHeadings) {
        const auto raw = lines.next();
        if (!raw) break;
        // Counted before any line is skipped, so numbers start at 1 and include blank and fenced
        // lines, matching positions in the whole content.
        ++line_number;
        const std::string_view line = unicode::trim(raw->text);
        if (line.starts_with("```")) {
            // Each fence line flips the state, so "#" comments inside a code block are not taken
            // for headings. An unclosed fence hides everything after it.
            in_fence = !in_fence;
            continue;
        }
        if (in_fence || !line.starts_with('#')) continue;
        // The level is the number of leading hashes. For a line of hashes only, the search finds
        // nothing and the clamp gives the line's length, leaving an empty title that is skipped
        // below.
        const std::size_t level = std::min(line.find_first_not_of('#'), line.size());
        if (level > 4) continue;
        const std::string_view title = unicode::trim(line.substr(level));
        if (title.empty()) continue;
        headings.push_back(InsightHeading{.level = level, .title = std::string(title), .line_number = line_number});
    }
    return headings;
}

TextStats compute_text_stats(std::string_view content, std::uint64_t heading_count) {
    std::uint64_t lines = static_cast<std::uint64_t>(std::ranges::count(content, '\n'));
    // Counts a last line that has no feed: "a\nb" and "a\nb\n" both have two lines, and empty
    // content has none.
    if (!content.empty() && content.back() != '\n') ++lines;
    return TextStats{
        .line_count = lines,
        .char_count = unicode::count_scalars(content),
        .word_count = unicode::count_words(content, kMaxCountedWords),
        .heading_count = heading_count,
    };
}

// Takes the first run of plain text lines outside code fences and joins them with single spaces,
// stopping at a blank line or at kMaxSummaryLines.
std::optional<std::string> extract_summary_paragraph(std::string_view body) {
    std::vector<std::string_view> paragraph;
    bool in_fence = false;
    Lines lines(body);
    while (auto raw = lines.next()) {
        const std::string_view line = unicode::trim(raw->text);
        if (line.starts_with("```")) {
            in_fence = !in_fence;
            continue;
        }
        if (in_fence) continue;
        if (line.empty()) {
            // A blank line ends the paragraph only once it has begun; blank lines before it are
            // passed over.
            if (!paragraph.empty()) break;
            continue;
        }
        // Headings and rule lines are skipped without ending the paragraph, so "a\n# b\nc" gives
        // "a c".
        if (line.starts_with('#') || line.starts_with("---") || line.starts_with("===")) continue;
        paragraph.push_back(line);
        if (paragraph.size() == kMaxSummaryLines) break;
    }
    if (paragraph.empty()) return std::nullopt;
    std::string summary(paragraph.front());
    for (std::size_t i = 1; i < paragraph.size(); ++i) {
        summary += ' ';
        summary += paragraph[i];
    }
    return summary;
}

std::vector<std::string> find_template_placeholders(std::string_view content) {
    std::vector<std::string> names;
    re2::StringPiece input(content.data(), content.size());
    re2::StringPiece match;
    // Each match moves input past itself, which is what makes the loop advance. The limit counts
    // distinct names, so repeats do not use it up.
    while (names.size() < kMaxTemplatePlaceholders && RE2::FindAndConsume(&input, placeholder_pattern(), &match)) {
        const std::string_view name(match.data(), match.size());
        // Keeps the order of first appearance: "{{b}} {{a}} {{b}}" gives b, then a.
        if (std::ranges::find(names, name) == names.end()) names.emplace_back(name);
    }
    return names;
}

// Tests each path against the rules in order: same folder, both under skills, root guide, similar
// stem. The first that applies decides. The result is sorted, free of duplicates and holds at most
// kMaxRelatedFiles paths with forward slashes.
std::vector<std::string> suggest_related_context_files(std::string_view relative_path,
                                                       std::span<const std::string> available_paths) {
    const std::string path = with_forward_slashes(relative_path);
    // These views point into path, so path must not change while own is in use.
    const PathParts own = path_parts(path);
    const bool in_skills = path.find(".agents/skills/") != std::string::npos;
    const bool in_tool_folder = path.starts_with(".agents/") || path.starts_with(".cursor/");

    // Only the smallest few are kept, so a long list of paths costs no memory.
    std::set<std::string> related;
    for (const std::string& available : available_paths) {
        std::string candidate = with_forward_slashes(available);
        if (candidate == path) continue;
        const PathParts other = path_parts(candidate);
        bool include = false;
        // Files at the root have an empty folder and are not related by that alone; they go on to
        // the rules below.
        if (!own.folder.empty() && own.folder == other.folder) {
            include = true;
        } else if (in_skills && candidate.find(".agents/skills/") != std::string::npos) {
            include = true;
        } else if (is_root_guide(candidate)) {
            // The root guides relate to files of the tool folders only.
            include = in_tool_folder;
        } else if (own.stem.size() >= 3 && !other.stem.empty()) {
            // Either stem may be the prefix of the other, so "parser" and "parser_test" relate in
            // both directions. The minimum of three characters applies to the file's own stem, so
            // that a very short name does not match widely.
            include = own.stem.starts_with(other.stem) || other.stem.starts_with(own.stem);
        }
        if (!include) continue;
        // The views in other point into candidate, so they must not be used after this move.
        related.insert(std::move(candidate));
        // The set is ordered, so its last element is the largest path. Dropping it after each
        // overflow leaves the smallest ones whatever order the paths arrive in.
        if (related.size() > kMaxRelatedFiles) related.erase(std::prev(related.end()));
    }
    return {related.begin(), related.end()};
}

const json::Record<InsightHeading>& InsightHeading::json_record() {
    using T = InsightHeading;
    // Built once and shared by later calls, so the returned reference stays valid. The quoted keys
    // are the external JSON names; renaming a member leaves them unchanged.
    static const auto record = json::Record<T>("InsightHeading")
                                   .required("level", &T::level)
                                   .required("title", &T::title)
                                   .required("lineNumber", &T::line_number);
    return record;
}

const json::Record<TextStats>& TextStats::json_record() {
    using T = TextStats;
    // All four counts are required keys, so a new count added to the struct has to be listed here
    // to be part of the JSON.
    static const auto record = json::Record<T>("TextStats")
                                   .required("lineCount", &T::line_count)
                                   .required("charCount", &T::char_count)
                                   .required("wordCount", &T::word_count)
                                   .required("headingCount", &T::heading_count);
    return record;
}


}  // namespace quillset
