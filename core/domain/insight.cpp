#include "core/domain/insight.hpp"

#include <algorithm>
#include <utility>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

bool is_file_or_ends_with(std::string_view match_path, std::string_view file_name) {
    if (match_path == file_name) return true;
    return match_path.size() > file_name.size() && match_path.ends_with(file_name) &&
           match_path[match_path.size() - file_name.size() - 1] == '/';
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string in_double_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <typename... Options>
std::optional<std::string> first_present(const Options&... options) {
    std::optional<std::string> found;
    ((found = found ? found : options), ...);
    return found;
}

std::string_view enclosing_folder_name(std::string_view normalized_path) {
    const std::size_t last = normalized_path.find_last_not_of('/');
    if (last == std::string_view::npos) return {};
    const std::string_view path = normalized_path.substr(0, last + 1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return {};
    const std::string_view folder = path.substr(0, slash);
    const std::size_t folder_end = folder.find_last_not_of('/');
    if (folder_end == std::string_view::npos) return {};
    const std::string_view trimmed = folder.substr(0, folder_end + 1);
    const std::size_t parent_slash = trimmed.rfind('/');
    return parent_slash == std::string_view::npos ? trimmed : trimmed.substr(parent_slash + 1);
}

// The parts every class shares: the header, the summary of the body and the placeholders.
struct Reading {
    std::optional<Frontmatter> header;
    std::optional<std::string> summary;
    std::vector<std::string> placeholders;

    std::optional<std::string> description() const { return header ? header->description : std::nullopt; }
    std::vector<std::string> globs() const { return header ? header->globs : std::vector<std::string>{}; }
};

void classify_cursor_rule(const Reading& reading, ContextInsight& insight) {
    insight.file_type = ContextFileType::Rule;
    insight.convention = "Cursor Rule (.mdc)";
    insight.globs = reading.globs();
    // Two plain flags: GCC 12 takes a copied optional<bool> for one read uninitialized.
    const bool states_always_apply = reading.header && reading.header->always_apply.has_value();
    const bool always_apply = states_always_apply && *reading.header->always_apply;
    if (!insight.globs.empty()) insight.triggers.push_back("Matches file patterns: " + join(insight.globs, ", "));
    if (states_always_apply) {
        insight.triggers.emplace_back(always_apply ? "Always applied across the entire project"
                                                   : "Applied when relevant files or globs match");
    }
    insight.scope = !insight.globs.empty() && !always_apply ? InsightScope::FileScoped : InsightScope::ProjectLevel;
    insight.is_explicit_config = !insight.globs.empty() || states_always_apply || reading.description();
    if (!insight.is_explicit_config) {
        insight.heuristics.emplace_back("Cursor rule file detected without explicit frontmatter configuration");
    }
    insight.purpose = first_present(reading.description(), reading.summary);
}

void classify_agent_skill(const Reading& reading, std::string_view normalized_path, ContextInsight& insight) {
    insight.file_type = ContextFileType::Skill;
    insight.convention = "Agent Skill Standard";
    insight.scope = InsightScope::ProjectLevel;
    insight.is_explicit_config = reading.header.has_value();
    insight.globs = reading.globs();
    if (!reading.header) insight.heuristics.emplace_back("Skill procedure detected by directory location");
    insight.purpose = first_present(reading.description(), reading.summary);
    if (insight.purpose) {
        insight.triggers.push_back("Triggered automatically when agent task matches description: " +
                                   in_double_quotes(*insight.purpose));
    } else {
        std::string name;
        if (reading.header && reading.header->name) {
            name = *reading.header->name;
        } else {
            const std::string_view folder = enclosing_folder_name(normalized_path);
            name = folder.empty() ? "skill" : std::string(folder);
        }
        insight.triggers.push_back("Loaded on-demand when agent invokes skill " + in_double_quotes(name));
    }
}

void classify_prompt_template(const Reading& reading, ContextInsight& insight) {
    insight.file_type = ContextFileType::Prompt;
    insight.convention = "Prompt Template";
    insight.scope = InsightScope::Unspecified;
    insight.is_explicit_config = reading.header.has_value();
    insight.triggers.push_back(reading.placeholders.empty()
                                   ? std::string("Reusable prompt template invoked by name or shortcut")
                                   : "Template placeholders detected: " + join(reading.placeholders, ", "));
    if (!reading.header && reading.placeholders.empty()) {
        insight.heuristics.emplace_back("Classified as prompt template based on file path");
    }
    insight.purpose = first_present(reading.description(), reading.summary);
}

// The guides a tool loads for the whole project: always explicit, every file.
void classify_project_guide(std::string convention, std::string trigger, std::optional<std::string> purpose,
                            ContextInsight& insight) {
    insight.file_type = ContextFileType::Instruction;
    insight.convention = std::move(convention);
    insight.scope = InsightScope::ProjectLevel;
    insight.is_explicit_config = true;
    insight.triggers.push_back(std::move(trigger));
    insight.globs.emplace_back("*");
    insight.purpose = std::move(purpose);
}

}  // namespace

const json::EnumTexts<ContextFileType>& json_enum_texts(json::EnumTag<ContextFileType>) {
    using enum ContextFileType;
    static const json::EnumTexts<ContextFileType> texts({{Rule, "rule"},
                                                         {Instruction, "instruction"},
                                                         {Prompt, "prompt"},
                                                         {Skill, "skill"},
                                                         {GenericContext, "genericContext"}});
    return texts;
}

std::string_view to_text(ContextFileType type) { return json::enum_text(type); }

const json::EnumTexts<InsightScope>& json_enum_texts(json::EnumTag<InsightScope>) {
    using enum InsightScope;
    static const json::EnumTexts<InsightScope> texts(
        {{ProjectLevel, "projectLevel"}, {FileScoped, "fileScoped"}, {Global, "global"}, {Unspecified, "unspecified"}});
    return texts;
}

std::string_view to_text(InsightScope scope) { return json::enum_text(scope); }

std::string default_claude_description(std::optional<std::string> summary) {
    return summary ? std::move(*summary)
                   : "Defines project memory, CLI commands, build scripts, and coding style for Claude Code.";
}

std::string default_agents_description(std::optional<std::string> summary) {
    return summary ? std::move(*summary)
                   : "Establishes architectural boundaries, invariant rules, and development guidelines for coding "
                     "agents.";
}

std::string default_gemini_description(std::optional<std::string> summary) {
    return summary ? std::move(*summary) : "Instructions and project guidelines for Gemini AI coding sessions.";
}

ContextInsight analyze_context_insight(std::string_view relative_path, std::string_view content,
                                       std::span<const std::string> available_paths) {
    ContextInsight insight;
    insight.relative_path = std::string(relative_path);
    std::ranges::replace(insight.relative_path, '\\', '/');
    const std::string match = unicode::to_lower(insight.relative_path);

    const FrontmatterSplit split = split_frontmatter(content);
    const Reading reading{
        .header = split.header,
        .summary = extract_summary_paragraph(split.body),
        .placeholders = find_template_placeholders(content),
    };
    insight.headings = extract_headings(content);
    insight.stats = compute_text_stats(content, insight.headings.size());
    insight.related_files = suggest_related_context_files(insight.relative_path, available_paths);

    if (match.starts_with(".cursor/rules/") || match.ends_with(".mdc") || match == ".cursorrules") {
        classify_cursor_rule(reading, insight);
    } else if (match == ".github/copilot-instructions.md" || match == ".github/instructions.md" ||
               match.starts_with(".github/instructions/")) {
        classify_project_guide("GitHub Copilot Instructions",
                               "Consulted automatically for GitHub Copilot chat and code completions",
                               first_present(reading.summary, reading.description(),
                                             std::optional<std::string>("Provides repository-wide instructions and "
                                                                        "code conventions for GitHub Copilot.")),
                               insight);
    } else if (contains(match, "/skills/") || is_file_or_ends_with(match, "skill.md")) {
        classify_agent_skill(reading, insight.relative_path, insight);
    } else if (is_file_or_ends_with(match, "claude.md")) {
        classify_project_guide("Claude Code Guidelines & Memory",
                               "Loaded at session start as project memory for Claude Code CLI",
                               default_claude_description(reading.summary), insight);
    } else if (is_file_or_ends_with(match, "agents.md")) {
        classify_project_guide("Agent Operating Guide",
                               "Primary operating guide for AI coding agents across the repository",
                               default_agents_description(reading.summary), insight);
    } else if (is_file_or_ends_with(match, "gemini.md")) {
        classify_project_guide("Gemini Agent Instructions", "Loaded for Gemini and Antigravity AI coding sessions",
                               default_gemini_description(reading.summary), insight);
    } else if (contains(match, "/prompts/") || match.ends_with(".prompt") || match.ends_with(".prompt.md") ||
               !reading.placeholders.empty()) {
        classify_prompt_template(reading, insight);
    } else {
        insight.file_type = ContextFileType::GenericContext;
        insight.convention = match.ends_with(".md") || match.ends_with(".markdown") ? "Generic Markdown Context"
                                                                                    : "Plain Text Context";
        insight.scope = InsightScope::Unspecified;
        insight.purpose = reading.summary;
    }
    return insight;
}

const json::Record<ContextInsight>& ContextInsight::json_record() {
    using T = ContextInsight;
    static const auto record = json::Record<T>("ContextInsight")
                                   .required("relativePath", &T::relative_path)
                                   .required("fileType", &T::file_type)
                                   .required("convention", &T::convention)
                                   .required("scope", &T::scope)
                                   .optional("purpose", &T::purpose)
                                   .required("triggers", &T::triggers)
                                   .required("globs", &T::globs)
                                   .required("isExplicitConfig", &T::is_explicit_config)
                                   .required("heuristics", &T::heuristics)
                                   .required("headings", &T::headings)
                                   .required("stats", &T::stats)
                                   .required("relatedFiles", &T::related_files);
    return record;
}


}  // namespace quillset
