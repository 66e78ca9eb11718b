#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/json/record.hpp"

namespace quillset {

// A git working copy found under a folder the user picked.
struct ProjectProbe {
    std::string name;        // the folder's own name
    std::string local_path;  // canonical path text
    bool is_git = true;
    std::optional<std::string> git_remote_url;
    std::optional<std::string> canonical_identity;
    bool is_registered = false;  // local_path equals a registered project's path exactly

    static const json::Record<ProjectProbe>& json_record();

    bool operator==(const ProjectProbe&) const = default;
};

// Git working copies under `root`, depth first in listing order. A root that is
// itself a working copy is the only result. `max_depth` is clamped to 1..5.
// Links, hidden folders and build or dependency folders are not entered.
Result<std::vector<ProjectProbe>> scan_for_git_projects(const std::filesystem::path& root, unsigned max_depth,
                                                        const std::vector<std::string>& registered_paths);

// Appends, relative to `base`, every folder below `folder` that holds a
// "manifest.json" file; the folder comes before its subfolders. Follows folder
// links (a linked folder is listed under the link's name as well), but no
// folder is entered twice. Unreadable folders add nothing.
void collect_manifest_directories(const std::filesystem::path& folder, const std::filesystem::path& base,
                                  std::vector<std::filesystem::path>& out);

}  // namespace quillset
