// test-label: insight
#include "core/domain/text_analysis.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillset {

// Readable failure messages.
static void PrintTo(const Frontmatter& f, std::ostream* out) {
    *out << "{description: " << f.description.value_or("-") << ", name: " << f.name.value_or("-") << ", globs: ["
         << fmt::format("{}", fmt::join(f.globs, "|")) << "], alwaysApply: "
         << (f.always_apply ? (*f.always_apply ? "true" : "false") : "-") << "}";
}
// GoogleTest finds PrintTo by argument-dependent lookup in the namespace of the printed type. A
// function inside the unnamed namespace below would not be found that way, so these overloads
// stand directly in quillset, and static keeps them local to this test program's source.
static void PrintTo(const InsightHeading& h, std::ostream* out) {
    *out << "{" << h.level << ", " << h.title << ", line " << h.line_number << "}";
}
// Prints the counters in the order the struct declares them, so a failure message lines up with a
// literal such as {3, 14, 3, 0} in the table.
static void PrintTo(const TextStats& s, std::ostream* out) {
    *out << "{lines " << s.line_count << ", chars " << s.char_count << ", words " << s.word_count << ", headings "
         << s.heading_count << "}";
}

namespace {

using Strings = std::vector<std::string>;

// Builds an expected header from just the fields a case cares about. A skipped field is passed as
// {}, which gives an empty optional or an empty list. header() is thus a header that is present
// but holds nothing, which is not the same expectation as std::nullopt.
Frontmatter header(std::optional<std::string> description = {}, std::optional<std::string> name = {},
                   Strings globs = {}, std::optional<bool> always_apply = {}) {
    Frontmatter out;
    out.description = std::move(description);
    out.name = std::move(name);
    out.globs = std::move(globs);
    out.always_apply = always_apply;
    return out;
}

// Checks the header and the body together, since the two depend on each other: where no header is
// recognised, the body must be the whole content, delimiter lines included. The list cases show
// what ends list mode: a comment or a line without a colon leaves it on, while another key ends
// it, so the "- c" after "description: d" adds no glob.
TEST(TextAnalysisTest, FrontmatterTable) {
    struct Case {
        std::string name;
        std::string content;
        // std::nullopt expects that no header was found; an empty Frontmatter expects delimiters
        // around nothing usable.
        std::optional<Frontmatter> header;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"leading blank line is skipped", "\n---\ndescription: x\n---\nBody", header("x"), "Body"},
        {"unclosed header", "---\ndescription: x", std::nullopt, "---\ndescription: x"},
        {"CRLF header", "---\r\nglobs: *.ts\r\nalwaysApply: true\r\n---\r\nBody",
         header({}, {}, {"*.ts"}, true), "Body"},
        {"empty block is a header", "---\n---\nBody\n", header(), "Body\n"},
        {"closing line ends the text", "---\nname: n\n---", header({}, "n"), ""},
        {"delimiter with trailing spaces", "---   \nname: n\n ---  \nrest", header({}, "n"), "rest"},
        {"four hyphens open nothing", "----\nname: n\n---\nrest", std::nullopt, "----\nname: n\n---\nrest"},
        {"hyphens followed by a word", "--- yaml\nname: n\n---\n", std::nullopt, "--- yaml\nname: n\n---\n"},
        {"no line feed after the opener", "---", std::nullopt, "---"},
        {"glob pieces unquoted", "---\nglobs: src/**/*.ts, 'tests/**'\n---\n",
         header({}, {}, {"src/**/*.ts", "tests/**"}), ""},
        {"bracketed globs", "---\nglob: [a, 'b']\n---\n", header({}, {}, {"a", "b"}), ""},
        {"empty brackets", "---\nglobs: []\n---\n", header(), ""},
        {"list mode across a comment, ended by a key",
         "---\nglobs:\n  - a\n# note\n  -- b\ndescription: d\n- c\n---\n",
         header("d", {}, {"a", "b"}), ""},
        {"line without colon keeps list mode on", "---\nglobs:\nplain words\n- a\n---\n",
         header({}, {}, {"a"}), ""},
        {"several glob keys add up, duplicates kept", "---\nglobs: a\nGlob: \"a\", b\n---\n",
         header({}, {}, {"a", "a", "b"}), ""},
        {"alwaysApply Yes", "---\nalwaysApply: Yes\n---\n", header({}, {}, {}, true), ""},
        {"alwaysApply maybe", "---\nalwaysApply: maybe\n---\n", header(), ""},
        {"key spelled AlwaysApply", "---\nAlwaysApply: false\n---\n", header({}, {}, {}, false), ""},
        {"unrecognised value keeps the earlier one", "---\nalways_apply: 1\nalwaysapply: sometimes\n---\n",
         header({}, {}, {}, true), ""},
        {"empty description keeps the earlier one", "---\ndescription: first\ndesc: ''\ndescription:\n---\n",
         header("first"), ""},
        {"last name or title wins", "---\nname: a\ntitle: \" T \"\n: no key\n---\n", header({}, "T"), ""},
        {"block scalar gives its marker", "---\ndescription: >\n  folded text\n---\n",
         header(">"), ""},
    };
    for (const auto& c : cases) {
        // The body is a view into c.content, so the string passed in has to outlive the split. The
        // table owns it for the whole loop.
        const FrontmatterSplit split = split_frontmatter(c.content);
        EXPECT_EQ(split.header, c.header) << c.name;
        EXPECT_EQ(split.body, c.body) << c.name;
    }
}

// Runs one text through both line-ending styles and compares what is derived from it, so that a
// file saved on another system gives the same analysis.
TEST(TextAnalysisTest, CrlfAndLfFilesGiveTheSameHeaderAndBody) {
    const std::string lf = "---\nname: n\nglobs:\n - a\n---\n# Title\n\nBody line\n";
    std::string crlf;
    // Puts a carriage return before each line feed and copies the other characters as they are.
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const auto from_lf = split_frontmatter(lf);
    const auto from_crlf = split_frontmatter(crlf);
    EXPECT_EQ(from_lf.header, from_crlf.header);
    // The two bodies are not compared directly: a view into the CRLF text still holds its carriage
    // returns. The summaries drop them, and both come out as "Body line".
    EXPECT_EQ(extract_summary_paragraph(from_lf.body), extract_summary_paragraph(from_crlf.body));
    EXPECT_EQ(extract_headings(lf), extract_headings(crlf));
}

// White space goes first, then one matching pair of quotes, then the white space inside it. A lone
// quote comes out empty, while mismatched or unclosed quotes stay part of the value. The last case
// has a no-break space and an ideographic space at its ends, which an ASCII trim would leave in
// place.
TEST(TextAnalysisTest, UnquoteTable) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" 'a' ", "a"},   {"\" b \"", "b"}, {"'", ""},      {"\"\"", ""},
        {"'a\"", "'a\""}, {"'a", "'a"},     {"\u00A0x\u3000", "x"},
    };
    for (const auto& [value, expected] : cases) EXPECT_EQ(unquote_frontmatter_value(value), expected) << value;
}

// Line numbers count from the start of the content, through headers and fences. The cases also fix
// that a "#" line inside a frontmatter header is a heading, that no space is needed after the
// hashes, that a heading without a title is dropped, that closing hashes stay in the title, and
// that an unclosed fence hides the rest of the text.
TEST(TextAnalysisTest, HeadingsTable) {
    struct Case {
        std::string content;
        std::vector<InsightHeading> expected;
    };
    const std::vector<Case> cases = {
        {"##### five\n#### four", {{4, "four", 2}}},
        {"---\n# comment in header\n---\n# Title", {{1, "comment in header", 2}, {1, "Title", 4}}},
        {"```md\n# inside\n```\n#notes\n# \n  ## Trailing ##  ", {{1, "notes", 4}, {2, "Trailing ##", 6}}},
        {"# A\r\n\r\n## B\r\n", {{1, "A", 1}, {2, "B", 3}}},
        {"```\n# never closed", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_headings(c.content), c.expected) << c.content;
}

TEST(TextAnalysisTest, HeadingsStopAtFifty) {
    std::string content;
    for (int i = 1; i <= 60; ++i) content += fmt::format("## H{}\n", i);
    const auto headings = extract_headings(content);
    // Has to stop the test on a mismatch, because back() on an empty vector is undefined.
    ASSERT_EQ(headings.size(), 50u);
    EXPECT_EQ(headings.back(), (InsightHeading{2, "H50", 50}));
    // The text has 60 heading lines, yet the result is 50: the statistics report the count handed
    // in and do not search for headings again.
    EXPECT_EQ(compute_text_stats(content, headings.size()).heading_count, 50u);
}

// Line ends count as characters, carriage returns included: "one two\n\nthree" is 7 + 2 + 5 = 14
// characters on 3 lines. The last case has 15 scalar values but more bytes, so a count of bytes
// would fail it.
TEST(TextAnalysisTest, StatsTable) {
    struct Case {
        std::string content;
        TextStats expected;
    };
    const std::vector<Case> cases = {
        {"", {0, 0, 0, 0}},
        {"a\n", {1, 2, 1, 0}},
        {"\r\n\r\n", {2, 4, 0, 0}},
        {"one two\n\nthree", {3, 14, 3, 0}},
        {"h\u00E9llo\u3000w\u00F6rld\u00A0x\u200By", {1, 15, 3, 0}},  // zero-width space is no separator
    };
    for (const auto& c : cases) EXPECT_EQ(compute_text_stats(c.content, 0), c.expected) << c.content;

    // Five words more than kMaxCountedWords, so a count that ran past the limit would show as
    // 100005.
    std::string many;
    for (int i = 0; i < 100'005; ++i) many += "w ";
    EXPECT_EQ(compute_text_stats(many, 0).word_count, 100'000u);
}

// Headings, rules and fenced blocks are passed over without ending the paragraph, so "first" and
// "second" join across "## Between". A blank line ends it once prose has begun; blank lines before
// that, or inside a fence, do not. List items and quotes count as prose with their markers kept.
TEST(TextAnalysisTest, SummaryTable) {
    struct Case {
        std::string body;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {"# Only\n---\n=== \n", std::nullopt},
        {"\n  \n# Title\nfirst\n## Between\nsecond\n\nthird", "first second"},
        {"```\nfenced\n\n```\n  prose  \n", "prose"},
        {"- item\n> quote\n", "- item > quote"},
        {"1\n2\n3\n4\n5\n", "1 2 3 4"},
        {"---\ndescription: x", "description: x"},
    };
    for (const auto& c : cases) EXPECT_EQ(extract_summary_paragraph(c.body), c.expected) << c.body;
}

TEST(TextAnalysisTest, PlaceholdersTable) {
    std::string thirty;
    // A doubled brace in a format string prints one brace, so round 3 appends "{{p3}} {{p0}} ".
    // The repeated p0 shows that duplicates do not use up the limit: the result still holds ten
    // different names, p0 to p9.
    for (int i = 0; i < 30; ++i) thirty += fmt::format("{{{{p{}}}}} {{{{p0}}}} ", i);
    const std::vector<std::pair<std::string, Strings>> cases = {
        {"Hello {{user_name}} and {{user_name}} from {{team.id}}", {"user_name", "team.id"}},
        {"{{ spaced }} {{a b}} {{}} {x}", {}},
        {"{{{x}}}{{y-1}}{{z", {"x", "y-1"}},
        {"caf\u00E9 {{\u00E9}} {{ok}}", {"ok"}},
        {thirty, {"p0", "p1", "p2", "p3", "p4", "p5", "p6", "p7", "p8", "p9"}},
    };
    for (const auto& [content, expected] : cases) EXPECT_EQ(find_template_placeholders(content), expected) << content;
}

// The lists are compared in order, so sorting and the removal of duplicates are checked along with
// the choice of files. The file asked about is left out of its own result, and sharing the root
// folder alone does not relate two files: GEMINI.md is not suggested for CLAUDE.md.
TEST(TextAnalysisTest, RelatedFilesTable) {
    struct Case {
        std::string path;
        Strings available;
        Strings expected;
    };
    Strings twelve;
    // Listed from 11 down to 00, so that cutting to ten before sorting would keep 11 to 02 and
    // fail. The expected 00 to 09 needs the sort first.
    for (int i = 0; i < 12; ++i) twelve.push_back(fmt::format("docs/{:02}.md", 11 - i));
    const std::vector<Case> cases = {
        {".agents/skills/foo/SKILL.md",
         {".agents/skills/foo/run.sh", ".agents/skills/bar/SKILL.md", "AGENTS.md", "README.md"},
         {".agents/skills/bar/SKILL.md", ".agents/skills/foo/run.sh", "AGENTS.md"}},
        {"CLAUDE.md", {"GEMINI.md", "CLAUDE.local.md", "CLAUDE.md"}, {"CLAUDE.local.md"}},
        // Backslashes read as slashes, duplicates collapse, case is kept.
        {"docs\\guide.md", {"docs\\api.md", "docs/api.md", "Docs/x.md", "docs\\guide.md"}, {"docs/api.md"}},
        // A root guide relates only to files of the tool folders, never by stem.
        {"AGENTS.local.md", {"AGENTS.md", "AGENTS.local.v2.md"}, {"AGENTS.local.v2.md"}},
        {".cursor/rules/a.mdc", {"CLAUDE.md", ".agents/architecture.md", "GEMINI.md"},
         {".agents/architecture.md", "CLAUDE.md"}},
        // Stems: both ways round, at least three bytes, dot-files keep their name.
        {"api.md", {"x/api-v2.md", "x/ap.md", "x/apx.md"}, {"x/ap.md", "x/api-v2.md"}},
        {"ab.md", {"abc.md"}, {}},
        {".gitignore", {"y/.gitignore.bak", "y/.github"}, {"y/.gitignore.bak"}},
        {"docs/index.md", twelve,
         {"docs/00.md", "docs/01.md", "docs/02.md", "docs/03.md", "docs/04.md", "docs/05.md", "docs/06.md",
          "docs/07.md", "docs/08.md", "docs/09.md"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(suggest_related_context_files(c.path, c.available), c.expected) << c.path;
    }
}

}  // namespace
}  // namespace quillset
