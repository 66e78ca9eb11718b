#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/domain/presets.hpp"

// Which changed paths of a project folder matter for synchronization.
namespace quillset {

// Scratch, swap and backup files of editors and tools, judged by the path's
// last component alone (exact, case-sensitive). The atomic writer's own
// temporaries (".tmp_quill_...") are not among them.
bool is_temporary_file_name(std::string_view path);

// One relative path against one tracking pattern: equal, matched as a glob
// (an invalid glob skips only this test), or inside the folder the pattern
// names once its trailing "/**/*", "/*" and "/" are removed.
bool matches_tracking_pattern(std::string_view pattern, std::string_view relative_path);

// Whether a relative path ("\" read as "/", leading "/" dropped) is context kept
// in step: never a secret or an ignored path; otherwise tracked when a tracking
// pattern, a pattern of a detected preset, or a well-known location covers it.
// `presets` is what detection found in the project's root; only detected ones count.
bool is_tracked_context_path(std::string_view relative_path, std::span<const std::string> tracking_patterns,
                             std::span<const ContextPreset> presets);

}  // namespace quillset
