// test-label: insight
#include "core/domain/insight.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace quillset {
namespace {

using Strings = std::vector<std::string>;
using enum ContextFileType;
using enum InsightScope;

const std::string kCursorHeuristic = "Cursor rule file detected without explicit frontmatter configuration";
const std::string kSkillHeuristic = "Skill procedure detected by directory location";
const std::string kPromptHeuristic = "Classified as prompt template based on file path";
const std::string kCopilotTrigger = "Consulted automatically for GitHub Copilot chat and code completions";
const std::string kClaudeTrigger = "Loaded at session start as project memory for Claude Code CLI";
const std::string kAgentsTrigger = "Primary operating guide for AI coding agents across the repository";
const std::string kGeminiTrigger = "Loaded for Gemini and Antigravity AI coding sessions";

// Everything but the headings, counts and related files, which every class
// takes from the text analysis alike.
struct Expected {
    std::string relative_path;
    ContextFileType file_type;
    std::string convention;
    InsightScope scope;
    std::optional<std::string> purpose;
    Strings triggers;
    Strings globs;
    bool is_explicit_config;
    Strings heuristics;
};

struct Case {
    std::string path;
    std::string content;
    Expected expected;
};

TEST(ContextInsightTest, ClassificationTable) {
    const std::string rule = "Cursor Rule (.mdc)";
    const std::string skill = "Agent Skill Standard";
    const std::string prompt = "Prompt Template";
    const std::string markdown = "Generic Markdown Context";
    const std::string claude = "Claude Code Guidelines & Memory";
    const std::vector<Case> cases = {
        // Cursor rules
        {"docs\\Rules\\Style.MDC", "Keep it short.",
         {"docs/Rules/Style.MDC", Rule, rule, ProjectLevel, "Keep it short.", {}, {}, false, {kCursorHeuristic}}},
        {".cursorrules", "Use tabs.\nAlways.\n\nLater.",
         {".cursorrules", Rule, rule, ProjectLevel, "Use tabs. Always.", {}, {}, false, {kCursorHeuristic}}},
        {".cursor/rules/api.mdc", "---\nglobs: src/**/*.ts\nalwaysApply: false\n---\nAPI rules",
         {".cursor/rules/api.mdc", Rule, rule, FileScoped, "API rules",
          {"Matches file patterns: src/**/*.ts", "Applied when relevant files or globs match"}, {"src/**/*.ts"}, true,
          {}}},
        {".cursor/rules/api.mdc", "---\nglobs: src/**/*.ts, lib/*\nalwaysApply: true\n---\nAPI rules",
         {".cursor/rules/api.mdc", Rule, rule, ProjectLevel, "API rules",
          {"Matches file patterns: src/**/*.ts, lib/*", "Always applied across the entire project"},
          {"src/**/*.ts", "lib/*"}, true, {}}},
        {".cursor/rules/flag.mdc", "---\nalwaysApply: false\n---\n",
         {".cursor/rules/flag.mdc", Rule, rule, ProjectLevel, std::nullopt,
          {"Applied when relevant files or globs match"}, {}, true, {}}},
        {".cursor/rules/named.mdc", "---\nname: x\n---\nBody text",
         {".cursor/rules/named.mdc", Rule, rule, ProjectLevel, "Body text", {}, {}, false, {kCursorHeuristic}}},
        {".cursor/rules/style", "---\ndescription: Style guide\n---\nBody",
         {".cursor/rules/style", Rule, rule, ProjectLevel, "Style guide", {}, {}, true, {}}},
        // Copilot instructions
        {".github/instructions/testing.md", "# Testing\nRun ctest.",
         {".github/instructions/testing.md", Instruction, "GitHub Copilot Instructions", ProjectLevel, "Run ctest.",
          {kCopilotTrigger}, {"*"}, true, {}}},
        {".github/copilot-instructions.md", "",
         {".github/copilot-instructions.md", Instruction, "GitHub Copilot Instructions", ProjectLevel,
          "Provides repository-wide instructions and code conventions for GitHub Copilot.", {kCopilotTrigger}, {"*"},
          true, {}}},
        {".github/instructions.md", "---\ndescription: D\n---\n# Heading only",
         {".github/instructions.md", Instruction, "GitHub Copilot Instructions", ProjectLevel, "D",
          {kCopilotTrigger}, {"*"}, true, {}}},
        // Agent skills
        {".claude/skills/review/SKILL.md", "Review pull requests\n",
         {".claude/skills/review/SKILL.md", Skill, skill, ProjectLevel, "Review pull requests",
          {"Triggered automatically when agent task matches description: \"Review pull requests\""}, {}, false,
          {kSkillHeuristic}}},
        {"tools/skills/Ship/SKILL.md", "---\nname: deploy\nglobs: a\n---\n# Steps\n",
         {"tools/skills/Ship/SKILL.md", Skill, skill, ProjectLevel, std::nullopt,
          {"Loaded on-demand when agent invokes skill \"deploy\""}, {"a"}, true, {}}},
        {"tools/skills/Ship/SKILL.md", "---\ntitle: ''\n---\n# Steps\n",
         {"tools/skills/Ship/SKILL.md", Skill, skill, ProjectLevel, std::nullopt,
          {"Loaded on-demand when agent invokes skill \"Ship\""}, {}, true, {}}},
        {"SKILL.md", "# Only a heading",
         {"SKILL.md", Skill, skill, ProjectLevel, std::nullopt, {"Loaded on-demand when agent invokes skill \"skill\""},
          {}, false, {kSkillHeuristic}}},
        {"skills/x/SKILL.md", "Do x",
         {"skills/x/SKILL.md", Skill, skill, ProjectLevel, "Do x",
          {"Triggered automatically when agent task matches description: \"Do x\""}, {}, false, {kSkillHeuristic}}},
        {"skills/x/README.md", "Read me",
         {"skills/x/README.md", GenericContext, markdown, Unspecified, "Read me", {}, {}, false, {}}},
        // The project guides
        {"packages/api/CLAUDE.md", "API package notes",
         {"packages/api/CLAUDE.md", Instruction, claude, ProjectLevel, "API package notes", {kClaudeTrigger}, {"*"},
          true, {}}},
        {"CLAUDE.md", "",
         {"CLAUDE.md", Instruction, claude, ProjectLevel,
          "Defines project memory, CLI commands, build scripts, and coding style for Claude Code.", {kClaudeTrigger},
          {"*"}, true, {}}},
        {"Claude.MD", "Hi {{who}}",
         {"Claude.MD", Instruction, claude, ProjectLevel, "Hi {{who}}", {kClaudeTrigger}, {"*"}, true, {}}},
        {"AGENTS.md", "",
         {"AGENTS.md", Instruction, "Agent Operating Guide", ProjectLevel,
          "Establishes architectural boundaries, invariant rules, and development guidelines for coding agents.",
          {kAgentsTrigger}, {"*"}, true, {}}},
        {"my-agents.md", "Mine",
         {"my-agents.md", GenericContext, markdown, Unspecified, "Mine", {}, {}, false, {}}},
        {"docs/GEMINI.md", "",
         {"docs/GEMINI.md", Instruction, "Gemini Agent Instructions", ProjectLevel,
          "Instructions and project guidelines for Gemini AI coding sessions.", {kGeminiTrigger}, {"*"}, true, {}}},
        // Prompt templates
        {"notes.txt", "Dear {{name}}",
         {"notes.txt", Prompt, prompt, Unspecified, "Dear {{name}}", {"Template placeholders detected: name"}, {},
          false, {}}},
        {"prompts/review.md", "Review this",
         {"prompts/review.md", GenericContext, markdown, Unspecified, "Review this", {}, {}, false, {}}},
        {".github/prompts/review.md", "Review this",
         {".github/prompts/review.md", Prompt, prompt, Unspecified, "Review this",
          {"Reusable prompt template invoked by name or shortcut"}, {}, false, {kPromptHeuristic}}},
        {"fix.prompt.md", "---\ndescription: Fixes\nglobs: a\n---\nText",
         {"fix.prompt.md", Prompt, prompt, Unspecified, "Fixes",
          {"Reusable prompt template invoked by name or shortcut"}, {}, true, {}}},
        // Generic
        {"README.markdown", "Hello",
         {"README.markdown", GenericContext, markdown, Unspecified, "Hello", {}, {}, false, {}}},
        {"notes.txt", "",
         {"notes.txt", GenericContext, "Plain Text Context", Unspecified, std::nullopt, {}, {}, false, {}}},
    };
    for (const auto& c : cases) {
        const ContextInsight insight = analyze_context_insight(c.path, c.content);
        const Expected& e = c.expected;
        SCOPED_TRACE(c.path + " | " + c.content);
        EXPECT_EQ(insight.relative_path, e.relative_path);
        EXPECT_EQ(to_text(insight.file_type), to_text(e.file_type));
        EXPECT_EQ(insight.convention, e.convention);
        EXPECT_EQ(to_text(insight.scope), to_text(e.scope));
        EXPECT_EQ(insight.purpose, e.purpose);
        EXPECT_EQ(insight.triggers, e.triggers);
        EXPECT_EQ(insight.globs, e.globs);
        EXPECT_EQ(insight.is_explicit_config, e.is_explicit_config);
        EXPECT_EQ(insight.heuristics, e.heuristics);
    }
}

TEST(ContextInsightTest, HeadingsCountsAndRelatedFilesComeFromTheWholeFile) {
    const Strings available = {"CLAUDE.md", ".cursor/rules/db.mdc", "README.md"};
    const std::string content = "---\n# comment\nglobs: a\n---\n# Title\r\nBody text\n";
    const ContextInsight insight = analyze_context_insight(".cursor\\rules\\api.mdc", content, available);
    EXPECT_EQ(insight.headings, (std::vector<InsightHeading>{{1, "comment", 2}, {1, "Title", 5}}));
    EXPECT_EQ(insight.stats, (TextStats{.line_count = 6, .char_count = 46, .word_count = 10, .heading_count = 2}));
    EXPECT_EQ(insight.related_files, (Strings{".cursor/rules/db.mdc", "CLAUDE.md"}));
    EXPECT_EQ(insight.purpose, "Body text");

    const ContextInsight empty = analyze_context_insight("CLAUDE.md", "");
    EXPECT_TRUE(empty.headings.empty());
    EXPECT_EQ(empty.stats, TextStats{});
    EXPECT_TRUE(empty.related_files.empty());
}

TEST(ContextInsightTest, EnumerationTextsAreCamelCase) {
    EXPECT_EQ(to_text(GenericContext), "genericContext");
    EXPECT_EQ(to_text(Rule), "rule");
    EXPECT_EQ(to_text(ProjectLevel), "projectLevel");
    EXPECT_EQ(to_text(FileScoped), "fileScoped");
    EXPECT_EQ(to_text(Global), "global");
    EXPECT_EQ(to_text(Unspecified), "unspecified");
}

// Whatever the input, the record is complete and every list within its bound.
TEST(ContextInsightTest, HostileInputsStayWithinBounds) {
    struct Hostile {
        std::string name;
        std::string path;
        std::string content;
        Strings available;
    };
    const auto repeat = [](std::string_view piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    const std::string words = repeat("w\n", 200'000);
    std::string placeholders;
    for (int i = 0; i < 30; ++i) placeholders += fmt::format("{{{{p{}}}}}\n", i);
    const std::string headings = repeat("# h\n```\n", 500);
    Strings crowd;
    for (int i = 0; i < 5'000; ++i) crowd.push_back(fmt::format("docs/{}.md", i));
    const std::vector<Hostile> cases = {
        {"empty", "a.md", "", {}},
        {"lone delimiter", ".cursor/rules/a.mdc", "---", {}},
        {"unclosed fence", "SKILL.md", "```\n# a\nprose\n", {}},
        {"one 10 MB line", "notes.md", std::string(10 * 1024 * 1024, 'x'), {}},
        {"200,000 words", "AGENTS.md", words, {}},
        {"CRLF only", "CLAUDE.md", repeat("\r\n", 20'000), {}},
        {"30 distinct placeholders", "notes.txt", placeholders, {}},
        {"many headings and fences", "x.md", headings, {}},
        {"path of backslashes", "\\\\\\\\", "text", {"\\\\", "\\", ""}},
        {"a crowd of related paths", "docs/index.md", "text", crowd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ContextInsight insight = analyze_context_insight(c.path, c.content, c.available);
        EXPECT_FALSE(insight.convention.empty());
        EXPECT_LE(insight.headings.size(), kMaxInsightHeadings);
        EXPECT_EQ(insight.stats.heading_count, insight.headings.size());
        EXPECT_LE(insight.stats.word_count, kMaxCountedWords);
        EXPECT_LE(insight.related_files.size(), kMaxRelatedFiles);
        EXPECT_LE(insight.triggers.size(), 2u);
    }

    const auto many_words = analyze_context_insight("AGENTS.md", words);
    EXPECT_EQ(many_words.stats.line_count, 200'000u);
    EXPECT_EQ(many_words.stats.word_count, 100'000u);
    EXPECT_EQ(many_words.purpose, "w w w w");

    const auto many_placeholders = analyze_context_insight("notes.txt", placeholders);
    EXPECT_EQ(many_placeholders.triggers,
              Strings{"Template placeholders detected: p0, p1, p2, p3, p4, p5, p6, p7, p8, p9"});

    EXPECT_EQ(analyze_context_insight("x.md", headings).headings.size(), 50u);
    EXPECT_EQ(analyze_context_insight("docs/index.md", "text", crowd).related_files.size(), 10u);
    EXPECT_EQ(analyze_context_insight("\\\\\\\\", "text").relative_path, "////");
}

}  // namespace
}  // namespace quillset
