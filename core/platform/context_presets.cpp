/*
 * Probes a project root for the well-known folder and file of each detectable preset. Every
 * definition gives one entry, found or not, in the order of the definitions, so callers can list
 * the undetected ones too.
 */
#include "core/platform/context_presets.hpp"

#include <system_error>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"

namespace quillset {

namespace fs = std::filesystem;

Result<std::vector<ContextPreset>> detect_context_presets_in_root(const fs::path& project_root) {
    struct stat info {};
    // Only existence is tested, so a regular file passes as a root and simply has nothing below
    // it.
    if (::stat(project_root.c_str(), &info) != 0) return fail(AppError::validation("Project root directory does not exist: " + shown(project_root)));
    std::error_code error;
    const fs::path root = fs::canonical(project_root, error);
    if (error) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to canonicalize project root {}: {}", shown(project_root), error.message()));
    }
    std::vector<ContextPreset> presets;
    for (const ContextPresetDefinition& definition : detectable_context_presets()) {
        ContextPreset preset;
        preset.preset_type = definition.type;
        preset.name = definition.name;
        preset.description = definition.description;
        preset.patterns.assign(definition.patterns.begin(), definition.patterns.end());
        // A location that cannot be examined counts as not found and does not fail the whole
        // detection.
        std::error_code ignored;
        // The folder goes first, with a slash added to tell it from a file; callers see this order
        // in `detected_paths`.
        if (definition.folder && fs::is_directory(root / *definition.folder, ignored)) {
            preset.detected_paths.push_back(std::string(*definition.folder) + "/");
        }
        if (definition.file && fs::is_regular_file(root / *definition.file, ignored)) {
            preset.detected_paths.emplace_back(*definition.file);
        }
        preset.is_detected = !preset.detected_paths.empty();
        presets.push_back(std::move(preset));
    }
    return presets;
}

}  // namespace quillset
