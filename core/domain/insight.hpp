#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/text_analysis.hpp"

// What a context file is, to the user: which AI tool's convention it follows,
// how widely it applies, when the tool loads it, and what it is for. Computed
// from the relative path and the text alone.
namespace quillset {

enum class ContextFileType : std::uint8_t { Rule, Instruction, Prompt, Skill, GenericContext };
// Unlike most enumeration texts these are camelCase: "rule", ..., "genericContext".
std::string_view to_text(ContextFileType type);
const json::EnumTexts<ContextFileType>& json_enum_texts(json::EnumTag<ContextFileType>);

// `Global` is part of the vocabulary but no classification produces it.
enum class InsightScope : std::uint8_t { ProjectLevel, FileScoped, Global, Unspecified };
// "projectLevel", "fileScoped", "global", "unspecified".
std::string_view to_text(InsightScope scope);
const json::EnumTexts<InsightScope>& json_enum_texts(json::EnumTag<InsightScope>);

struct ContextInsight {
    // As passed in, with every "\" replaced by "/" (case kept).
    std::string relative_path;
    ContextFileType file_type = ContextFileType::GenericContext;
    std::string convention;
    InsightScope scope = InsightScope::Unspecified;
    std::optional<std::string> purpose;
    std::vector<std::string> triggers;
    std::vector<std::string> globs;
    bool is_explicit_config = false;
    // Notes on classifications that rest on the path alone.
    std::vector<std::string> heuristics;
    std::vector<InsightHeading> headings;
    TextStats stats;
    std::vector<std::string> related_files;

    static const json::Record<ContextInsight>& json_record();

    bool operator==(const ContextInsight&) const = default;
};

// Never fails. `available_paths` are the other context paths known for the
// project (possibly none); they only feed `related_files`.
ContextInsight analyze_context_insight(std::string_view relative_path, std::string_view content,
                                       std::span<const std::string> available_paths = {});

// The summary when there is one, else the convention's standard description.
std::string default_claude_description(std::optional<std::string> summary);
std::string default_agents_description(std::optional<std::string> summary);
std::string default_gemini_description(std::optional<std::string> summary);

}  // namespace quillset
