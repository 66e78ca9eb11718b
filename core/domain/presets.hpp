#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"

// The AI coding tools whose context files the application recognizes.
namespace quillset {

enum class ContextPresetType : std::uint8_t { Agents, Cursor, Copilot, Claude, Gemini, Custom };
// "agents", "cursor", "copilot", "claude", "gemini", "custom".
std::string_view to_text(ContextPresetType type);
const json::EnumTexts<ContextPresetType>& json_enum_texts(json::EnumTag<ContextPresetType>);

// One tool as a project folder shows it.
struct ContextPreset {
    ContextPresetType preset_type = ContextPresetType::Custom;
    std::string name;
    std::string description;
    std::vector<std::string> patterns;
    bool is_detected = false;  // exactly when detected_paths is not empty
    // The locations found, folder first ("<folder>/"), then file.
    std::vector<std::string> detected_paths;

    static const json::Record<ContextPreset>& json_record();

    bool operator==(const ContextPreset&) const = default;
};

// One tool's catalogue entry: what detection looks for, relative to a root.
struct ContextPresetDefinition {
    ContextPresetType type;
    std::string_view name;
    std::string_view description;
    std::vector<std::string_view> patterns;
    std::optional<std::string_view> folder;
    std::optional<std::string_view> file;
};

// The tools that detection reports, in order: agents, cursor, copilot, claude, gemini.
std::span<const ContextPresetDefinition> detectable_context_presets();

// The tool's glob patterns ("/" separators), in catalogue order; none for custom.
std::vector<std::string> context_preset_patterns(ContextPresetType type);

// A folder the user interface offers as a copy target.
struct AgentContextDestination {
    std::string folder;
    std::string display_name;
    ContextPresetType preset_type = ContextPresetType::Custom;
    std::string description;

    static const json::Record<AgentContextDestination>& json_record();

    bool operator==(const AgentContextDestination&) const = default;
};

// Always the same four rows: .agents, .cursor/rules, .github/instructions, .claude.
std::vector<AgentContextDestination> agent_context_destinations();

}  // namespace quillset
