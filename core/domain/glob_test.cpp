// test-label: planning
#include "core/domain/glob.hpp"

#include <gtest/gtest.h>

namespace quillset {
namespace {

struct GlobCase {
    const char* pattern;
    const char* path;
    bool matches;
};

TEST(GlobPattern, MatchesByTheGlobRules) {
    const GlobCase cases[] = {
        // "*" crosses "/" and takes a leading dot.
        {"*.tmp", "x.tmp", true},
        {"*.tmp", "x/y.tmp", true},
        {"*.md", ".hidden.md", true},
        {"docs/*", "docs/a/b.md", true},
        // "**" is any number of folders, none included.
        {"a/**/*", "a/x", true},
        {"a/**/*", "a/b/c/x", true},
        {"a/**/*", "b/a/x", false},
        {"**/scratch", "scratch", true},
        {"**/scratch", "x/y/scratch", true},
        {"**/scratch", "x/scratch/a.md", false},
        {"**/scratch", "xscratch", false},
        {"a/**/b", "a/b", true},
        {"a/**/b", "a/x/y/b", true},
        {"a/**/b", "a/xb", false},
        {"a/**", "a/x/y", true},
        {"a/**", "a", false},
        {"**", "any/thing.md", true},
        {".claude/**/*", ".claude/agents/x.md", true},
        {".claude/**/*", ".claude", false},
        // "?" is one character, including a multi-byte one and "/".
        {"?.md", "a.md", true},
        {"?.md", "é.md", true},
        {"?.md", "ab.md", false},
        {"a?b", "a/b", true},
        // Sets, ranges, negation, metacharacters in brackets.
        {"[abc].md", "b.md", true},
        {"[abc].md", "d.md", false},
        {"[a-c].md", "b.md", true},
        {"[!a-c].md", "b.md", false},
        {"[!a-c].md", "z.md", true},
        {"[*].md", "*.md", true},
        {"[*].md", "x.md", false},
        {"[]]", "]", true},
        {"[!]]", "x", true},
        {"[!]]", "]", false},
        {"[a-]", "-", true},
        // Case-sensitive; no escape character.
        {"*.MD", "a.md", false},
        {"a\\b", "a\\b", true},
        {"", "", true},
        {"", "a", false},
    };
    for (const GlobCase& c : cases) {
        const auto glob = GlobPattern::compile(c.pattern);
        ASSERT_TRUE(glob) << c.pattern;
        EXPECT_EQ(glob->matches(c.path), c.matches) << c.pattern << " against " << c.path;
    }
}

TEST(GlobPattern, RefusesPatternsThatDoNotCompile) {
    for (const char* pattern : {"a**", "**a", "a/**b", "***", "a[bc", "[", "[!]", "[]", "\xff*"}) {
        EXPECT_FALSE(GlobPattern::compile(pattern)) << pattern;
    }
}

TEST(GlobPattern, AnEscapedTextMatchesOnlyItself) {
    const auto glob = GlobPattern::compile(escape_glob("app/[slug]/*?.md"));
    ASSERT_TRUE(glob);
    EXPECT_TRUE(glob->matches("app/[slug]/*?.md"));
    EXPECT_FALSE(glob->matches("app/s/*?.md"));
    EXPECT_FALSE(glob->matches("app/[slug]/ab.md"));
}

TEST(GlobPattern, StarRunsDoNotBacktrackExponentially) {
    const auto glob = GlobPattern::compile("*a*a*a*a*a*a*a*a*a*a*a*b");
    ASSERT_TRUE(glob);
    EXPECT_FALSE(glob->matches(std::string(4000, 'a')));
}

TEST(GlobSet, TriesEveryPatternAndSkipsByLiteralPrefix) {
    GlobSet set;
    set.add(*GlobPattern::compile(".cursor/rules/**/*"));
    set.add(*GlobPattern::compile("**/*.mdc"));
    EXPECT_EQ(GlobPattern::compile(".cursor/rules/**/*")->literal_prefix(), ".cursor/rules/");
    EXPECT_TRUE(set.matches_any(".cursor/rules/a.md"));
    EXPECT_TRUE(set.matches_any("x/y.mdc"));
    EXPECT_FALSE(set.matches_any("x/y.md"));
    EXPECT_FALSE(GlobSet().matches_any("x"));
}

}  // namespace
}  // namespace quillset
