#pragma once

#include <filesystem>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/presets.hpp"

namespace quillset {

// The five detectable tools (agents, cursor, copilot, claude, gemini), each with
// its patterns and the well-known locations found in the folder (links
// followed). A root that cannot be examined: "VALIDATION_ERROR" "Project root
// directory does not exist: <root>"; one that cannot be canonicalized:
// "IO_ERROR" "Failed to canonicalize project root <root>: <cause>".
Result<std::vector<ContextPreset>> detect_context_presets_in_root(const std::filesystem::path& project_root);

}  // namespace quillset
