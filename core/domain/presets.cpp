/*
 * Holds the catalogue of AI coding tools known by their context files, the folders offered as copy
 * targets, and the JSON forms of both kinds of row. Pattern lookup walks the catalogue, while the
 * copy targets are a list of their own, so a tool whose folder changes has to be edited in both
 * places.
 */
#include "core/domain/presets.hpp"

namespace quillset {

const json::EnumTexts<ContextPresetType>& json_enum_texts(json::EnumTag<ContextPresetType>) {
    using enum ContextPresetType;
    // Custom has a text here although the catalogue has no entry for it. A new enumerator needs a
    // row of its own.
    static const json::EnumTexts<ContextPresetType> texts({{Agents, "agents"},
                                                           {Cursor, "cursor"},
                                                           {Copilot, "copilot"},
                                                           {Claude, "claude"},
                                                           {Gemini, "gemini"},
                                                           {Custom, "custom"}});
    return texts;
}

std::string_view to_text(ContextPresetType type) { return json::enum_text(type); }

std::span<const ContextPresetDefinition> detectable_context_presets() {
    using enum ContextPresetType;
    // The values are positional, in the field order of ContextPresetDefinition. Name and
    // description are both string views, so swapping them would still compile. The views point at
    // literals and the vector is static, so the returned span stays valid while the program runs.
    static const std::vector<ContextPresetDefinition> catalogue = {
        {Agents, "agents", "Quillset / AGENTS.md (.agents/, AGENTS.md)", {".agents/**/*", "AGENTS.md"}, ".agents",
         "AGENTS.md"},
        {Cursor, "cursor", "Cursor AI (.cursor/rules/, .cursorrules)", {".cursor/rules/**/*", ".cursorrules"},
         ".cursor/rules", ".cursorrules"},
        {Copilot, "copilot", "GitHub Copilot (.github/instructions/, .github/copilot-instructions.md)",
         {".github/instructions/**/*", ".github/copilot-instructions.md"}, ".github/instructions",
         ".github/copilot-instructions.md"},
        {Claude, "claude", "Claude Code (.claude/, CLAUDE.md)", {".claude/**/*", "CLAUDE.md"}, ".claude", "CLAUDE.md"},
        {Gemini, "gemini", "Google Gemini (GEMINI.md)", {"GEMINI.md"}, std::nullopt, "GEMINI.md"},
    };
    return catalogue;
}

std::vector<std::string> context_preset_patterns(ContextPresetType type) {
    for (const ContextPresetDefinition& preset : detectable_context_presets()) {
        // The braces hold an iterator pair, not two elements: the vector's range constructor makes
        // an owned string from each view.
        if (preset.type == type) return {preset.patterns.begin(), preset.patterns.end()};
    }
    return {};  // custom
}

std::vector<AgentContextDestination> agent_context_destinations() {
    using enum ContextPresetType;
    // Built anew on each call, so a caller may change its copy freely. Gemini has no row, as its
    // catalogue entry names a file but no folder.
    return {
        {".agents", "Quillset / AGENTS.md (.agents/)", Agents, "Universal multi-agent context folder"},
        {".cursor/rules", "Cursor Rules (.cursor/rules/)", Cursor, "Cursor IDE project-specific rules"},
        {".github/instructions", "GitHub Copilot (.github/instructions/)", Copilot,
         "GitHub Copilot workspace instructions"},
        {".claude", "Claude Code (.claude/)", Claude, "Anthropic Claude Code context and memories"},
    };
}

const json::Record<ContextPreset>& ContextPreset::json_record() {
    using T = ContextPreset;
    // The record maps the members and checks nothing between them: whoever fills a ContextPreset
    // keeps isDetected in agreement with detectedPaths.
    static const auto record = json::Record<T>("ContextPreset")
                                   .required("presetType", &T::preset_type)
                                   .required("name", &T::name)
                                   .required("description", &T::description)
                                   .required("patterns", &T::patterns)
                                   .required("isDetected", &T::is_detected)
                                   .required("detectedPaths", &T::detected_paths);
    return record;
}

const json::Record<AgentContextDestination>& AgentContextDestination::json_record() {
    using T = AgentContextDestination;
    static const auto record = json::Record<T>("AgentContextDestination")
                                   .required("folder", &T::folder)
                                   .required("displayName", &T::display_name)
                                   .required("presetType", &T::preset_type)
                                   .required("description", &T::description);
    return record;
}


}  // namespace quillset
