// test-label: changes
#include "core/platform/context_presets.hpp"

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_test_file;

// Runs the detection on a fresh folder per case and checks all five entries, including those that
// should have found nothing.
TEST(ContextPresetDetection, ReportsTheLocationsFoundPerTool) {
    using Found = std::map<ContextPresetType, std::vector<std::string>>;
    // `make` fills the empty folder and `found` lists the expected locations by tool. A tool
    // missing from the map is expected to be undetected, so an empty map means that nothing is
    // found.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        Found found;
    };
    const Case cases[] = {
        {"empty folder", [](const fs::path&) {}, {}},
        {"copilot file only",
         [](const fs::path& root) { write_test_file(root / ".github/copilot-instructions.md", "x"); },
         {{ContextPresetType::Copilot, {".github/copilot-instructions.md"}}}},
        {"claude folder and file, folder first",
         [](const fs::path& root) {
             write_test_file(root / "CLAUDE.md", "x");
             fs::create_directories(root / ".claude");
         },
         {{ContextPresetType::Claude, {".claude/", "CLAUDE.md"}}}},
        {"wrong kinds and a cursor folder without rules",
         [](const fs::path& root) {
             // Each name exists but as the wrong kind: a folder where a file is looked for, and a
             // file where a folder is. The cursor location is `.cursor/rules`, so `.cursor` alone
             // is not enough.
             fs::create_directories(root / "AGENTS.md");
             write_test_file(root / ".agents", "x");
             fs::create_directories(root / ".cursor/other");
         },
         {}},
        {"every tool",
         [](const fs::path& root) {
             // Writing a file also creates the folders above it, which is how the folder locations
             // come to exist. Copilot gets only its instructions folder here, so its file must not
             // be reported.
             for (const char* file : {"AGENTS.md", ".cursorrules", ".github/instructions/a.md", ".claude/x.md",
                                      "GEMINI.md", ".agents/skills/s.md", ".cursor/rules/r.mdc"}) {
                 write_test_file(root / file, "x");
             }
         },
         {{ContextPresetType::Agents, {".agents/", "AGENTS.md"}},
          {ContextPresetType::Cursor, {".cursor/rules/", ".cursorrules"}},
          {ContextPresetType::Copilot, {".github/instructions/"}},
          {ContextPresetType::Claude, {".claude/"}},
          {ContextPresetType::Gemini, {"GEMINI.md"}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder for each case, or files from an earlier one would be detected again.
        TempDir dir;
        c.make(dir.path());
        auto presets = detect_context_presets_in_root(dir.path());
        ASSERT_TRUE(presets.has_value()) << presets.error().to_string();
        // Stops before the loop below indexes five entries.
        ASSERT_EQ(presets->size(), 5u);
        // The order of the results is part of what callers get, so it is spelled out here and not
        // taken from the definitions.
        const ContextPresetType order[] = {ContextPresetType::Agents, ContextPresetType::Cursor,
                                           ContextPresetType::Copilot, ContextPresetType::Claude,
                                           ContextPresetType::Gemini};
        for (std::size_t i = 0; i < 5; ++i) {
            const ContextPreset& preset = (*presets)[i];
            EXPECT_EQ(preset.preset_type, order[i]);
            EXPECT_EQ(preset.name, to_text(order[i]));
            EXPECT_EQ(preset.patterns, context_preset_patterns(order[i])) << "patterns whether found or not";
            const auto expected = c.found.find(order[i]);
            // Turns a tool missing from the map into an empty list, which also makes the expected
            // `is_detected` false.
            const std::vector<std::string> paths = expected == c.found.end() ? std::vector<std::string>{} : expected->second;
            EXPECT_EQ(preset.detected_paths, paths) << preset.name;
            EXPECT_EQ(preset.is_detected, !paths.empty()) << preset.name;
        }
    }
}

TEST(ContextPresetDetection, RootsThatAreNotFolders) {
    TempDir dir;
    // The parent exists and only the last component is missing.
    const fs::path missing = dir / "missing";
    auto refused = detect_context_presets_in_root(missing);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), AppError::validation("Project root directory does not exist: " + missing.string()));

    // A regular file passes both checks and finds nothing below it.
    write_test_file(dir / "plain.txt", "x");
    auto presets = detect_context_presets_in_root(dir / "plain.txt");
    ASSERT_TRUE(presets.has_value());
    // Without this check an empty result would pass the loop below unnoticed.
    ASSERT_EQ(presets->size(), 5u);
    for (const ContextPreset& preset : *presets) EXPECT_FALSE(preset.is_detected) << preset.name;
}

}  // namespace
}  // namespace quillset
