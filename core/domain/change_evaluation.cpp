#include "core/domain/change_evaluation.hpp"

#include <algorithm>
#include <array>

#include "core/common/unicode.hpp"
#include "core/domain/glob.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/secret_files.hpp"

namespace quillset {

namespace {

std::string with_slashes(std::string_view text) {
    std::string result(text);
    std::replace(result.begin(), result.end(), '\\', '/');
    return result;
}

bool strip_suffix(std::string& text, std::string_view suffix) {
    if (!text.ends_with(suffix)) return false;
    text.resize(text.size() - suffix.size());
    return true;
}

constexpr std::array<std::string_view, 3> kWellKnownFiles = {".cursorrules", "AGENTS.md", "CLAUDE.md"};
constexpr std::array<std::string_view, 5> kWellKnownFolders = {".agents/", ".cursor/rules/", ".github/instructions/",
                                                               ".claude/", ".gemini/"};

}  // namespace

bool is_temporary_file_name(std::string_view path) {
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    const std::size_t separator = path.find_last_of("/\\");
    const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
    if (name.empty() || name == "." || name == ".." || !unicode::is_valid_utf8(name)) return false;
    if (name.starts_with('.') && (name.ends_with(".swp") || name.ends_with(".swo") || name.ends_with(".tmp"))) {
        return true;
    }
    if (name.starts_with(".#") || name.starts_with('#') || name.ends_with('~') || name.ends_with(".bak") ||
        name.ends_with(".save") || name.starts_with(".goutputstream-") || name.starts_with(".quillset_tmp")) {
        return true;
    }
    return name.size() == 4 && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool matches_tracking_pattern(std::string_view pattern, std::string_view relative_path) {
    if (pattern == relative_path) return true;
    if (auto glob = GlobPattern::compile(pattern); glob && glob->matches(relative_path)) return true;
    std::string folder(pattern);
    while (strip_suffix(folder, "/**/*")) {
    }
    while (strip_suffix(folder, "/*")) {
    }
    while (strip_suffix(folder, "/")) {
    }
    if (folder.empty()) return false;
    return relative_path == folder ||
           (relative_path.starts_with(folder) && relative_path.size() > folder.size() &&
            relative_path[folder.size()] == '/');
}

bool is_tracked_context_path(std::string_view relative_path, std::span<const std::string> tracking_patterns,
                             std::span<const ContextPreset> presets) {
    std::string path = with_slashes(relative_path);
    path.erase(0, path.find_first_not_of('/') == std::string::npos ? path.size() : path.find_first_not_of('/'));
    if (is_potential_secret_file(path) != SecretFileMatch::NoMatch || is_ignored_path(path)) return false;
    for (const std::string& pattern : tracking_patterns) {
        if (matches_tracking_pattern(with_slashes(pattern), path)) return true;
    }
    for (const ContextPreset& preset : presets) {
        if (!preset.is_detected) continue;
        for (const std::string& pattern : preset.patterns) {
            if (matches_tracking_pattern(with_slashes(pattern), path)) return true;
        }
    }
    if (std::find(kWellKnownFiles.begin(), kWellKnownFiles.end(), path) != kWellKnownFiles.end()) return true;
    return std::any_of(kWellKnownFolders.begin(), kWellKnownFolders.end(),
                       [&](std::string_view folder) { return path.starts_with(folder); });
}

}  // namespace quillset
