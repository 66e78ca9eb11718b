// test-label: files
#include "core/platform/context_file_reader.hpp"

#include <gtest/gtest.h>

#include "core/common/hashing.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;

// Gives each test a folder of its own. The root is canonicalized because the oversized case
// compares the absolute path in the result with one built from `root_`, and a symbolic link on the
// way to the temporary folder could make the two texts differ.
class ContextFileTest : public ::testing::Test {
protected:
    void SetUp() override { root_ = fs::canonical(temp_.path()); }

    void write(const std::string& rel, std::string_view bytes) { testing::write_test_file(root_ / rel, bytes); }

    testing::TempDir temp_;
    fs::path root_;
};

TEST_F(ContextFileTest, CountsLinesAndCharacters) {
    // A newline ends a line, so a trailing one starts no further line: "a\n" has 1 line and "a\nb"
    // has 2. A lone carriage return ends none. Characters are code points, not bytes: "é€😀\n"
    // takes 2+3+4+1 = 10 bytes and counts as 4.
    const struct {
        std::string_view text;
        std::uint64_t lines;
        std::uint64_t chars;
    } cases[] = {
        {"", 0, 0},       {"a\nb", 2, 3},      {"a\n", 1, 2},         {"\n", 1, 1},
        {"a\r\nb", 2, 4}, {"a\n\n", 2, 3},     {"a\rb", 1, 3},        {"é€😀\n", 1, 4},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so a result kept from an earlier read would fail
        // here.
        write("notes.md", c.text);
        const auto read = read_context_file_checked(root_, "notes.md").value();
        EXPECT_EQ(read.line_count, c.lines) << c.text;
        EXPECT_EQ(read.char_count, c.chars) << c.text;
        EXPECT_EQ(read.content, c.text);
        EXPECT_EQ(read.size_bytes, c.text.size());
        EXPECT_EQ(read.content_hash, hash_bytes_sha256(c.text));
    }
}

TEST_F(ContextFileTest, FilesAboveTwoMebibytesAreHashedButNotLoaded) {
    std::string limit(kContextFileReadLimit, 'a');
    // Replaces a letter instead of adding one, so the size stays exactly at the limit while the
    // line count becomes 2.
    limit[100] = '\n';
    write("docs/limit.md", limit);
    const auto at_limit = read_context_file_checked(root_, "docs/limit.md").value();
    EXPECT_FALSE(at_limit.is_oversized);
    EXPECT_EQ(at_limit.content.size(), kContextFileReadLimit);
    EXPECT_EQ(at_limit.line_count, 2u);
    EXPECT_EQ(at_limit.char_count, kContextFileReadLimit);

    // One byte past the limit is enough to lose the content.
    const std::string over = limit + "b";
    write("docs/over.md", over);
    const auto oversized = read_context_file_checked(root_, "docs/over.md").value();
    // Compares the whole struct: size and hash describe the full file, while the content is empty
    // and both counts are 0 because the text was not loaded.
    EXPECT_EQ(oversized, (ContextFileContent{"docs/over.md", (root_ / "docs/over.md").string(), "",
                                             kContextFileReadLimit + 1, hash_bytes_sha256(over),
                                             ContextResourceType::file(), false, true, 0, 0}));
}

TEST_F(ContextFileTest, BinaryAndForeignEncodingsAreRefused) {
    const std::string binary_message = "File 'a.md' contains binary content and cannot be displayed in the text viewer";
    const std::string encoding_message = "File 'a.md' contains non-UTF8 encoding or binary characters";
    // The NUL gets index kBinarySniffBytes, the first byte after the window.
    std::string late_nul(kBinarySniffBytes, 'x');
    late_nul += '\0';
    // A multi-byte letter cut by the sniff window leaves the window invalid UTF-8.
    std::string cut(kBinarySniffBytes - 1, 'x');
    // The first byte of "é" is the last byte of the window and its second byte lies just outside.
    cut += "é and more";
    // The escape code takes 4 bytes, so 4 + (kBinarySniffBytes - 5) puts "é" across the window's
    // edge again. This time a hard control byte is present, which would make the file binary if
    // the cut letter counted as invalid.
    std::string escaped_cut = "\x1b[1m" + std::string(kBinarySniffBytes - 5, 'x');
    escaped_cut += "é and more";
    // The third case is both binary and invalid UTF-8 and expects the binary message, so that
    // check has to come first.
    const struct {
        std::string bytes;
        std::optional<std::string> error;
    } cases[] = {
        {std::string("ab\0cd", 5), binary_message},
        {"caf\xE9 cr\xE8me", encoding_message},  // a single-byte code page without control bytes
        {"\x01\xFFtext", binary_message},
        {late_nul, std::nullopt},  // NUL is valid UTF-8 and past the sniff
        {cut, std::nullopt},
        {escaped_cut, std::nullopt},
    };
    for (const auto& c : cases) {
        write("a.md", c.bytes);
        const auto read = read_context_file_checked(root_, "a.md");
        if (c.error) {
            ASSERT_FALSE(read.has_value());
            EXPECT_EQ(read.error(), AppError(ErrorCode::UnsupportedFormat, *c.error));
        } else {
            ASSERT_TRUE(read.has_value()) << read.error().message;
            EXPECT_EQ(read->content, c.bytes);
        }
    }
}

TEST_F(ContextFileTest, MissingFilesFoldersAndEscapesAreRefusedNamingThePathAsPassed) {
    fs::create_directories(root_ / "docs");
    // The backslash must come back unchanged in the message, even if the lookup treats it as a
    // separator.
    EXPECT_EQ(read_context_file_checked(root_, "docs\\missing.md").error(),
              AppError(ErrorCode::NotFound, "Context file not found: 'docs\\missing.md'"));
    EXPECT_EQ(read_context_file_checked(root_, "docs/").error(),
              AppError::validation("Target path is not a regular file: 'docs/'"));
    const testing::TempDir outside;
    testing::write_test_file(outside / "secret.md", "secret");
    // The name itself stays inside the root; only following the link shows that the file is
    // elsewhere.
    fs::create_symlink(outside / "secret.md", root_ / "secret.md");
    EXPECT_EQ(read_context_file_checked(root_, "secret.md").error().code, ErrorCode::SecurityViolation);
}

TEST(LooksBinaryTest, JudgesTheSniffWindow) {
    const auto repeat = [](char c, size_t n) { return std::string(n, c); };
    // Control bytes count only once the window is not valid UTF-8, which is why the second case
    // passes. In the cut cases the escape code takes 4 bytes: with 8187 letters, the lead byte is
    // byte 8192, the last in the window; with 8186, two bytes of the character fit, and with 8185,
    // three.
    const struct {
        std::string bytes;
        bool binary;
    } cases[] = {
        {"", false},
        {"plain text\twith\r\ncontrols\x0b\x0c", false},
        {std::string("\0", 1), true},
        {"\xE9t\xE9", false},                             // Latin-1 text
        {"\xE9" + repeat('a', 8) + "\x0b", false},        // 1 control byte in 10: not more than a tenth
        {"\xE9" + repeat('a', 7) + "\x0b\x7f", true},     // 2 in 10
        {"\xE9" + repeat('a', 100) + "\x1b", true},       // escape is a hard control byte
        {"\xE9" + repeat('a', 100) + "\x7f", false},
        {repeat('a', 8192) + std::string("\0", 1), false},
        // Escape codes make text that is not UTF-8 binary, so a character the
        // window cuts must count as valid while the bytes go on.
        {"\x1b[1m" + repeat('a', 8187) + "\xC3\xA9 more", false},
        {"\x1b[1m" + repeat('a', 8186) + "\xE2\x82\xAC more", false},
        {"\x1b[1m" + repeat('a', 8185) + "\xF0\x9F\x98\x80 more", false},
        {"\x1b[1m" + repeat('a', 8187) + "\xC3", true},                    // the file ends there
        {"\x1b[1m" + repeat('a', 8186) + "\xE0\x80\x80 more", true},      // an overlong start
        {"\x1b[1m" + repeat('a', 8187) + "\xC0\x80 more", true},           // never a lead byte
        {"\x1b[1m" + repeat('a', 8186) + "\xA9\xA9 more", true},           // continuation bytes without a lead
    };
    for (const auto& c : cases) {
        // PrintToString escapes the bytes, so a failing case with control characters stays
        // readable.
        EXPECT_EQ(looks_binary(c.bytes), c.binary) << ::testing::PrintToString(c.bytes);
    }
}

TEST(ResourceTypeForPathTest, FirstMatchingRuleWins) {
    // ".Cursor/Rules/x/prompts/a.md" fits both the rule and the prompt folder and must be a rule,
    // which fixes their order. Letter case is ignored, and a prompts folder counts only below
    // another folder: "prompts/a.md" stays a plain file.
    const struct {
        std::string_view path;
        ContextResourceType type;
    } cases[] = {
        {"prompts/a.md", ContextResourceType::file()},
        {"x/prompts/a.md", ContextResourceType::prompt()},
        {"docs/SKILL.md", ContextResourceType::skill()},
        {"myskill.md", ContextResourceType::skill()},
        {".cursor/rules/a.md", ContextResourceType::rule()},
        {".Cursor/Rules/x/prompts/a.md", ContextResourceType::rule()},
        {"a/B.MDC", ContextResourceType::rule()},
        {"x.rule", ContextResourceType::rule()},
        {"fix.PROMPT", ContextResourceType::prompt()},
        {"a/skills/x.md", ContextResourceType::skill()},
        {"AGENTS.md", ContextResourceType::file()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(resource_type_for_path(c.path), c.type) << c.path;
    }
}

}  // namespace
}  // namespace quillset
