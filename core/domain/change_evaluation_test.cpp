// test-label: changes
#include "core/domain/change_evaluation.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillset {
namespace {

TEST(ChangeEvaluation, TemporaryFileNames) {
    struct Case {
        const char* path;
        bool temporary;
    };
    const Case cases[] = {
        {"notes.md.tmp", false},        {".notes.md.tmp", true},           {".notes.md.swp", true},
        {".notes.md.swo", true},        {"notes.md.swp", false},           {".#notes.md", true},
        {"#notes.md#", true},           {"notes.md~", true},               {"notes.bak", true},
        {"notes.save", true},           {"notes.BAK", false},              {".goutputstream-X1", true},
        {".quillset_tmp_1", true},      {"4913", true},                    {"49130", false},
        {"491a", false},                {".tmp_quill_abc", false},         {".cursor/rules/.tmp_quill_x", false},
        {".claude/4913", true},         {".claude\\notes.md~", true},      {"4913/notes.md", false},
        {"", false},                    {"..", false},                     {"\xff\xfe.bak", false},
    };
    for (const Case& c : cases) EXPECT_EQ(is_temporary_file_name(c.path), c.temporary) << c.path;
}

TEST(ChangeEvaluation, TrackingPatterns) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {".cursor/rules/**/*", ".cursor/rules", true},          // the folder rule
        {".cursor/rules/**/*", ".cursor/rules/a.mdc", true},    // "**" matching no folder
        {".cursor/rules/**/*", ".cursor/rules/x/y/a.mdc", true},
        {".cursor/rules/**/*", ".cursor/rulesets/a.mdc", false},
        {".claude/", ".claude/commands/review.md", true},       // trailing "/"
        {".claude/", ".claude", true},
        {"docs/*", "docs/guides/setup.md", true},                // "*" crosses "/"
        {"AGENTS.md", "AGENTS.md", true},
        {"AGENTS.md", "agents.md", false},                       // case-sensitive
        {"rules/[!x]*.md", "rules/a.md", true},
        {"rules/[!x]*.md", "rules/x.md", false},
        {"/**/*", "anything.md", false},                         // no folder left
        {"notes/***", "notes/***", true},                        // invalid glob: equality
        {"notes/***", "notes/***/a.md", true},
        {"notes/***", "notes/a.md", false},
        {"rules/[a/*", "rules/[a/b.md", true},                   // invalid glob: the folder rule
        {"rules/[a/*", "rules/b.md", false},
        {"a**", "a**/x", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matches_tracking_pattern(c.pattern, c.path), c.matches) << c.pattern << " ~ " << c.path;
    }
}

TEST(ChangeEvaluation, TrackedContextPaths) {
    ContextPreset gemini{ContextPresetType::Gemini, "gemini", "", context_preset_patterns(ContextPresetType::Gemini),
                         true, {"GEMINI.md"}};
    ContextPreset copilot_absent{ContextPresetType::Copilot, "copilot", "",
                                 context_preset_patterns(ContextPresetType::Copilot), false, {}};
    const std::vector<ContextPreset> detected = {gemini, copilot_absent};
    const std::vector<std::string> everything = {"**/*", ".env", "node_modules/**"};
    const std::vector<std::string> none;
    const std::vector<std::string> windows_pattern = {".github\\copilot-instructions.md"};

    struct Case {
        const char* path;
        const std::vector<std::string>& patterns;
        bool with_presets;
        bool tracked;
    };
    const Case cases[] = {
        {".env", everything, true, false},                          // a secret, whatever the patterns
        {"node_modules/pkg/CLAUDE.md", everything, true, false},    // an ignored path
        {".claude/.env.local", none, false, false},
        {".claude\\commands\\review.md", none, false, true},        // backslashes, well-known folder
        {"/AGENTS.md", none, false, true},                          // leading "/" dropped
        {"CLAUDE.md", none, false, true},
        {".cursorrules", none, false, true},
        {".gemini/settings.json", none, false, true},
        {"GEMINI.md", none, false, false},                          // needs a pattern or a preset
        {"GEMINI.md", none, true, true},
        {".github/copilot-instructions.md", none, true, false},     // its preset was not detected
        {".github/copilot-instructions.md", windows_pattern, false, true},
        {"docs/notes.md", none, true, false},
        {"docs/notes.md", everything, false, true},
    };
    for (const Case& c : cases) {
        const std::span<const ContextPreset> presets =
            c.with_presets ? std::span<const ContextPreset>(detected) : std::span<const ContextPreset>();
        EXPECT_EQ(is_tracked_context_path(c.path, c.patterns, presets), c.tracked) << c.path;
    }
}

}  // namespace
}  // namespace quillset
