#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/posix_file.hpp"

namespace quillset {

// What a writer does when the entry at the path is a link: the editor writes
// through it (a link inside the project), the sync paths replace or remove the
// link itself.
enum class LinkAtPath { Follow, Replace };
enum class MissingFolders { Create, Keep };

// One entry of a project, reached for a write or a removal. Everything done to
// it is named relative to `folder`, a descriptor opened from the project root
// one step at a time, so a folder swapped for a link after the check can no
// longer lead the operation out of the project.
struct ProjectEntry {
    UniqueFd folder;             // invalid when a folder on the way is missing and was kept so
    std::string name;            // the entry's name inside `folder`
    std::filesystem::path path;  // its full path, for messages and answers
    std::string relative_path;   // normalized
};

// Checks `relative_path` by the path rules (resolve_safe_project_path, whose
// errors pass through unchanged), then opens the folder that holds its entry
// beneath the project root: links inside the project are followed, one that
// leads out at the moment it is met is "SECURITY_VIOLATION". Missing folders
// are created when asked; a folder that exists costs one open.
// Other failures to reach the folder: "IO_ERROR" "<failure> '<rel>': <cause>".
// A writer's temporary file of `temporary_name_length` bytes beside the entry
// must fit the system's limits too: refused before any folder is made.
Result<ProjectEntry> open_project_entry(const std::filesystem::path& project_root, std::string_view relative_path,
                                       LinkAtPath link, MissingFolders missing, std::string_view failure,
                                       std::size_t temporary_name_length = 0);

}  // namespace quillset
