#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"

// Where the iCloud Drive folder is and how project keys and relative paths
// become paths inside it: <root>/projects/<key>/<relative path>, the manifest
// being "manifest.json" in the project folder.
namespace quillset {

inline constexpr std::string_view kICloudProjectsFolder = "projects";
// Used when there is no home folder to put the default folder under.
inline constexpr std::string_view kICloudFallbackRoot = "/nonexistent/icloud/Quillset";

// HOME, else USERPROFILE; a value counts when it is valid UTF-8, also when empty.
std::optional<std::filesystem::path> user_home_dir();
// <home>/Library/Mobile Documents/com~apple~CloudDocs. Looks at nothing on disk.
std::optional<std::filesystem::path> icloud_container_root();
// The container's "Quillset" folder: the default root.
std::optional<std::filesystem::path> icloud_app_folder();

// Refuses a path that leaves `root`: lexically through "..", or through links
// on the way (an existing path is resolved whole; for a missing one, the
// deepest folder of it that exists is).
Result<void> ensure_within_icloud_root(const std::filesystem::path& root, const std::filesystem::path& path);

// <root>/projects/<normalized key>.
Result<std::filesystem::path> icloud_project_dir(const std::filesystem::path& root, std::string_view project_key);
// <project folder>/<normalized relative path>; the path is checked before the key.
Result<std::filesystem::path> icloud_resource_path(const std::filesystem::path& root, std::string_view project_key,
                                                   std::string_view relative_path);
// icloud_resource_path of each relative path, in order, the root and the project
// folder resolved once; the first path refused fails the whole.
Result<std::vector<std::filesystem::path>> icloud_resource_paths(const std::filesystem::path& root,
                                                                 std::string_view project_key,
                                                                 const std::vector<std::string_view>& relative_paths);

// Keys of the folders at any depth below <root>/projects that hold a "manifest.json",
// sorted, without duplicates. A missing or unreadable folder gives none.
std::vector<std::string> list_icloud_projects(const std::filesystem::path& root);

}  // namespace quillset
