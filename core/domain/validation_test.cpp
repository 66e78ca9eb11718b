// test-label: foundation
#include "core/domain/validation.hpp"

#include <filesystem>
#include <random>

#include <gtest/gtest.h>

namespace quillset {
namespace {

// These openings repeat the messages of validation.cpp letter for letter, and the path is added
// behind them. A change of wording there has to be made here too.
constexpr std::string_view kDrive = "Absolute Windows drive letter path is forbidden for relative context path: ";
constexpr std::string_view kUnc = "UNC share or network path is forbidden for relative context path: ";
constexpr std::string_view kDotDot = "Directory traversal segment '..' is forbidden: ";
constexpr std::string_view kNested = "Relative path is percent-encoded more than three times: ";
constexpr std::string_view kWhiteSpace = "Relative path cannot begin or end with white space: ";

struct NormalizeCase {
    std::string input;
    std::string expected;  // the result, or the error message
    // Empty when the input must be accepted; this decides how `expected` is read.
    std::optional<ErrorCode> error;
};

// The table fixes the error kind and the full message for each refusal. Messages quote the path as
// it was received, before trimming and decoding, so " a/../b" keeps its leading space and
// "%252e%252e/b" its escapes. Names that merely contain dots or stray percent signs, such as "..a"
// and "100%", must pass unchanged.
std::vector<NormalizeCase> normalize_cases() {
    using enum ErrorCode;
    const auto msg = [](std::string_view prefix, std::string_view input) { return std::string(prefix) + std::string(input); };
    return {
        {" a/b ", "a/b", {}},
        {"a\\b", "a/b", {}},
        {"./a/b", "a/b", {}},
        {"a//b/", "a/b", {}},
        {"a/./b", "a/b", {}},
        {"a%2Fb", "a/b", {}},
        {"/notes/a.md", "notes/a.md", {}},
        {"/", "Relative path cannot resolve to root", ValidationError},
        {"//?/", "Relative path cannot resolve to root", ValidationError},
        {".", "Relative path cannot be empty", ValidationError},
        {"./", "Relative path cannot be empty", ValidationError},
        {"   ", "Relative path cannot be empty", ValidationError},
        {"\\\\?\\C:\\x", msg(kDrive, "\\\\?\\C:\\x"), SecurityViolation},
        {"//./C:/x", msg(kDrive, "//./C:/x"), SecurityViolation},
        {"C:", msg(kDrive, "C:"), SecurityViolation},
        {"C:notes.md", msg(kDrive, "C:notes.md"), SecurityViolation},
        {"\\\\server\\share", msg(kUnc, "\\\\server\\share"), SecurityViolation},
        {"///x", msg(kUnc, "///x"), SecurityViolation},
        {"a/../b", msg(kDotDot, "a/../b"), SecurityViolation},
        {"%2e%2e/b", msg(kDotDot, "%2e%2e/b"), SecurityViolation},
        {"%252e%252e/b", msg(kDotDot, "%252e%252e/b"), SecurityViolation},
        {" a/../b", msg(kDotDot, " a/../b"), SecurityViolation},  // the input as received
        {"a/.../b", "Directory traversal segment '...' is forbidden: a/.../b", SecurityViolation},
        {"a/..", msg(kDotDot, "a/.."), SecurityViolation},
        {"...", "Directory traversal segment '...' is forbidden: ...", SecurityViolation},
        {"a/.", "a", {}},
        {"a/b/", "a/b", {}},
        {".hidden", ".hidden", {}},
        {"..a", "..a", {}},
        {"a..", "a..", {}},
        {"a%00b", "Relative path contains null byte", SecurityViolation},
        {std::string("a\0b", 3), "Relative path contains null byte", SecurityViolation},
        {"%FF", "Relative path contains invalid UTF-8 in percent-encoded sequence", SecurityViolation},
        {"a\xff" "b", "Relative path contains invalid UTF-8", SecurityViolation},
        {"100%", "100%", {}},
        {"%4", "%4", {}},
        {"%zz", "%zz", {}},
        {"a%20b", "a b", {}},
        {"%25252F", "Relative path cannot resolve to root", ValidationError},
        // Results that another pass would change again are refused.
        {"%2525252F", msg(kNested, "%2525252F"), SecurityViolation},
        {"x%25252541.md", msg(kNested, "x%25252541.md"), SecurityViolation},
        {"%20AGENTS.md", msg(kWhiteSpace, "%20AGENTS.md"), ValidationError},
        {"AGENTS.md /", msg(kWhiteSpace, "AGENTS.md /"), ValidationError},
        {"/ a.md", msg(kWhiteSpace, "/ a.md"), ValidationError},
        {"/C:/x", msg(kDrive, "/C:/x"), SecurityViolation},
        {"./C:x", msg(kDrive, "./C:x"), SecurityViolation},
        {"a /b", "a /b", {}},
        {"e\xCC\x81.md", "\xC3\xA9.md", {}},
        {"Docs/README.MD", "Docs/README.MD", {}},
    };
}

TEST(NormalizeRelativePath, InputResultTable) {
    for (const auto& c : normalize_cases()) {
        SCOPED_TRACE("input: [" + c.input + "]");
        const auto result = normalize_relative_path(c.input);
        if (c.error) {
            // The streamed text is evaluated only when the assertion fails, which is when a result
            // exists to be read. The success branch below reads the error in the same way.
            ASSERT_FALSE(result.has_value()) << *result;
            EXPECT_EQ(result.error().code, *c.error);
            EXPECT_EQ(result.error().message, c.expected);
            // These refusals say everything in the message and leave the details unset.
            EXPECT_FALSE(result.error().details.has_value());
        } else {
            ASSERT_TRUE(result.has_value()) << result.error().to_string();
            EXPECT_EQ(*result, c.expected);
        }
    }
}

// Generated paths mixing escapes of several depths, white space, dots,
// separators and Unicode forms: every result normalizes to itself and stays
// inside the project; every refusal is one of the two refusal kinds.
TEST(NormalizeRelativePath, ResultsAreFixedPointsInsideTheProject) {
    // Many pieces get their meaning from their neighbours. "%4" followed by "a" becomes a full
    // escape, a letter followed by a combining accent may compose to one character, and two single
    // slashes make a network prefix. Joining them at random reaches mixtures that a table written
    // by hand would miss.
    const std::vector<std::string> pieces = {
        "a", "B", ".md", "\xC3\xA9", "e\xCC\x81", "\xCC\x81", "\xE2\x84\xAB", "\xE1\x84\x80\xE1\x85\xA1",
        ".", "..", "...", "/", "\\", "//", "//?/", "?", "C:", "c%3A",
        " ", "\t", "\xC2\xA0", "\xE3\x80\x80", "%20", "%2520", "%252520", "%25252520", "%09",
        "%2e", "%252e", "%2E%2E", "%2F", "%252F", "%25252F", "%5C", "%25", "%2525", "%41", "%4", "%", "%zz",
        "%C3%A9", "%65%CC%81", "%CC%81", "%00", "%FF", "%E2%80%83",
    };
    // The fixed seed makes a run repeatable with the same standard library, so a failing input
    // turns up again. The distributions may draw differently in another library, and the generated
    // inputs then differ.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    std::uniform_int_distribution<int> length(1, 7);
    // Used for joining paths as text; no such folder has to exist.
    const std::filesystem::path project = "/project";
    int accepted = 0;
    int refused = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string input;
        // Joins one to seven pieces, the same piece possibly more than once.
        for (int n = length(random); n > 0; --n) input += pieces[pick(random)];
        const auto result = normalize_relative_path(input);
        // A refusal is a proper outcome here, as long as it has one of the two expected kinds. The
        // remaining checks need a result, so the loop moves on.
        if (!result) {
            ++refused;
            EXPECT_TRUE(result.error().code == ErrorCode::ValidationError ||
                        result.error().code == ErrorCode::SecurityViolation)
                << "input: [" << input << "]";
            continue;
        }
        ++accepted;
        // Normalizing the result again must succeed and change nothing. Otherwise two different
        // texts could stand for one file, depending on how often each had been normalized.
        const auto again = normalize_relative_path(*result);
        ASSERT_TRUE(again.has_value()) << "input: [" << input << "] result: [" << *result << "] "
                                       << again.error().to_string();
        ASSERT_EQ(*again, *result) << "input: [" << input << "]";
        // Resolves dot segments as text, without touching the disk. An absolute right-hand side
        // would replace the project folder in the join, so this check catches a leading slash as
        // well as a climb through "..".
        const std::string joined = (project / *result).lexically_normal().native();
        // The closing slash demands something below the folder: neither "/project" itself nor a
        // sibling such as "/project2" would pass.
        ASSERT_TRUE(joined.starts_with("/project/")) << "input: [" << input << "] result: [" << *result << "]";
        ASSERT_FALSE(is_absolute_path_like(*result)) << "input: [" << input << "]";
        // No segment is empty or dots alone, and the result is told normal as it is.
        for (std::size_t start = 0; start <= result->size();) {
            // find gives npos for the last segment, and the smaller of the two values turns that
            // into the end of the text.
            const std::size_t end = std::min(result->find('/', start), result->size());
            const std::string segment = result->substr(start, end - start);
            // npos comes back both for an empty segment and for one made of dots, so a single
            // check covers the two.
            ASSERT_NE(segment.find_first_not_of('.'), std::string::npos)
                << "input: [" << input << "] result: [" << *result << "]";
            start = end + 1;
        }
        ASSERT_TRUE(is_normalized_relative_path(*result)) << "input: [" << input << "]";
        // For an accepted input, being called normal must mean the same as coming back unchanged.
        // This holds the quick scan and the full normalizing to one answer.
        ASSERT_EQ(is_normalized_relative_path(input), input == *result) << "input: [" << input << "]";
    }
    // Both sides are exercised, or the property says nothing.
    EXPECT_GT(accepted, 2000);
    EXPECT_GT(refused, 2000);
}

// The first input is nested three levels deep and decodes completely: "%2541", "%41", "A". The
// second has one more "25" and stops at "%41" when the passes run out, without an error; refusing
// what is left is up to normalize_relative_path.
TEST(PercentDecodePath, StopsAfterThreePasses) {
    EXPECT_EQ(*percent_decode_path("%252541"), "A");
    EXPECT_EQ(*percent_decode_path("%25252541"), "%41");
    EXPECT_EQ(*percent_decode_path("no escapes"), "no escapes");
}

// Leading white space and an escaped slash do not hide an absolute path. "1:x" is relative because
// a drive needs a letter, and "%FF/x" because it cannot be decoded and is then judged by its first
// written character.
TEST(IsAbsolutePathLike, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"/x", true}, {"\\x", true}, {"C:x", true}, {"%2Fx", true}, {" C:/x", true},
        {"", false},  {"x/y", false}, {"1:x", false}, {"   ", false}, {"%FF/x", false},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(is_absolute_path_like(input), expected) << "input: [" << input << "]";
    }
}

TEST(ValidateId, AcceptsStandardFormsAndNamesTheField) {
    const std::string id = "67e55044-10b1-426f-9247-bb680e5fe0c8";
    // The same identity in its hyphenated, bare, braced and URN forms, with the URN prefix and the
    // digits in either case.
    for (const std::string& form : {id, std::string("67e5504410b1426f9247bb680e5fe0c8"), "{" + id + "}",
                                    "urn:uuid:" + id, "URN:UUID:" + id, std::string("67E55044-10B1-426F-9247-BB680E5FE0C8")}) {
        EXPECT_TRUE(validate_id(form, "Project ID").has_value()) << form;
    }
    // Blank text gets its own message, while a valid UUID with a trailing space is reported as
    // invalid, with the space kept in the quoted value. The last two cases break the form at one
    // spot each: a missing closing brace, and an underscore where the last hyphen belongs.
    const std::vector<std::pair<std::string, std::string>> refusals = {
        {"", "Project ID cannot be empty"},
        {" \t", "Project ID cannot be empty"},
        {id + " ", "Project ID '" + id + " ' is not a valid UUID"},
        {"not-a-uuid", "Project ID 'not-a-uuid' is not a valid UUID"},
        {"{" + id, "Project ID '{" + id + "' is not a valid UUID"},
        {"67e55044-10b1-426f-9247_bb680e5fe0c8", "Project ID '67e55044-10b1-426f-9247_bb680e5fe0c8' is not a valid UUID"},
    };
    for (const auto& [input, message] : refusals) {
        const auto result = validate_id(input, "Project ID");
        ASSERT_FALSE(result.has_value()) << input;
        EXPECT_EQ(result.error().code, ErrorCode::ValidationError);
        EXPECT_EQ(result.error().message, message);
    }
}

// The digits may be in either case, but the prefix has to be lowercase. Lengths one short and one
// over are both refused, and so is a single wrong digit at the very end, which shows that the
// check reads to the last character.
TEST(ValidateSha256Hash, Table) {
    const std::string hex64(64, 'a');
    const std::vector<std::pair<std::string, bool>> cases = {
        {hex64, true},
        {std::string(64, 'F'), true},
        {"sha256:" + hex64, true},
        {"SHA256:" + hex64, false},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {"sha256:" + std::string(63, 'a'), false},
        {std::string(63, 'a') + "g", false},
        {"", false},
    };
    for (const auto& [input, ok] : cases) {
        const auto result = validate_sha256_hash(input);
        EXPECT_EQ(result.has_value(), ok) << input;
        if (!ok) {
            // The message quotes the value in full, prefix included, and is the same whichever
            // rule was broken.
            EXPECT_EQ(result.error().message, "Invalid SHA-256 hash format: '" + input + "'");
        }
    }
}

}  // namespace
}  // namespace quillset
