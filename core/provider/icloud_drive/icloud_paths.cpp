/*
 * Turns project keys and relative paths into paths below the iCloud root and refuses those that
 * lead out of it, by ".." or through links. The root is resolved first, and each joined path is
 * then compared with that resolved form. A path that exists is judged by its canonical form; a
 * missing one is rebuilt below the resolved root and its deepest existing part is judged. Callers
 * get the joined path, not the resolved one, and the answer describes the disk at the time of the
 * check. Other functions here find the default folder and list the stored projects.
 */
#include "core/provider/icloud_drive/icloud_paths.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/environment.hpp"
#include "core/platform/folder_walk.hpp"
#include "core/platform/project_paths.hpp"
#include "core/domain/validation.hpp"
#include "core/provider/icloud_drive/folder_queries.hpp"

namespace quillset {

namespace fs = std::filesystem;
using icloud::exists_following_links;
namespace {

AppError security(std::string message) { return {ErrorCode::SecurityViolation, std::move(message)}; }

// "/a/b/" and "/a/b" name the same folder; the empty last component would
// otherwise break the component-wise comparisons.
fs::path without_trailing_separator(const fs::path& path) {
    // The size test keeps the root folder "/" from being trimmed to an empty path, while "/a/b//"
    // becomes "/a/b".
    std::string text = path.native();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

AppError escapes_root(const fs::path& path, const fs::path& root) {
    return security(fmt::format("Path '{}' escapes iCloud container root '{}' (possible symlink escape or traversal)",
                                shown(path), shown(root)));
}

// The missing path rebuilt below the checked root, component by component.
Result<fs::path> rebuild_missing_path(const fs::path& root, const fs::path& checked_root, const fs::path& path) {
    // Compared with the root as given, not the resolved one, because the path was joined from that
    // spelling.
    const fs::path plain_root = without_trailing_separator(root);
    if (!is_path_within(path, plain_root)) {
        return fail(security(
            fmt::format("Path '{}' is outside iCloud container root '{}'", shown(path), shown(root))));
    }
    fs::path rebuilt = checked_root;
    auto part = path.begin();
    // Skips the root's own components. With root /home/u/q resolved to /data/q, the path
    // /home/u/q/projects/a loses its first four components ("/", "home", "u", "q") and becomes
    // /data/q/projects/a. The check above must come first, or this could step past the end.
    std::advance(part, std::distance(plain_root.begin(), plain_root.end()));
    for (; part != path.end(); ++part) {
        // Refused instead of worked out: in a missing path there may be no real folder to go up
        // from.
        if (*part == "..") {
            return fail(security(fmt::format("Directory traversal detected in iCloud path: {}", shown(path))));
        }
        // A root directory must not reach the append below, since appending an absolute part
        // replaces the whole path.
        if (part->empty() || *part == "." || part->has_root_directory()) continue;
        rebuilt /= *part;
    }
    return rebuilt;
}

// The folders of a missing path that do exist may still be links leading
// out; the deepest of them decides where a write would land.
Result<void> check_existing_ancestors(const fs::path& rebuilt, const fs::path& checked_root, const fs::path& path,
                                      const fs::path& root) {
    fs::path current = checked_root;
    std::optional<fs::path> deepest;
    auto part = rebuilt.begin();
    std::advance(part, std::distance(checked_root.begin(), checked_root.end()));
    for (; part != rebuilt.end(); ++part) {
        current /= *part;
        // Nothing can exist below a missing folder, so the first gap ends the search.
        if (!exists_following_links(current)) break;
        deepest = current;
    }
    if (!deepest) return {};
    std::error_code error;
    // Say projects/a is a link to /tmp/x and projects/a/b.md is missing: the deepest existing part
    // is projects/a, it resolves to /tmp/x, and the path is refused.
    const fs::path resolved = fs::canonical(*deepest, error);
    // Removed by another writer since it was seen: nothing there leads anywhere.
    if (error == std::errc::no_such_file_or_directory) return {};
    if (error) {
        return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize path: {}", error.message()));
    }
    if (!is_path_within(resolved, checked_root)) return fail(escapes_root(path, root));
    return {};
}

}  // namespace

std::optional<fs::path> user_home_dir() {
    if (auto home = environment_text("HOME")) return fs::path(*home);
    if (auto profile = environment_text("USERPROFILE")) return fs::path(*profile);
    return std::nullopt;
}

// Only puts the path together; whether the folder exists is not looked at.
std::optional<fs::path> icloud_container_root() {
    const auto home = user_home_dir();
    if (!home) return std::nullopt;
    return *home / "Library" / "Mobile Documents" / "com~apple~CloudDocs";
}

std::optional<fs::path> icloud_app_folder() {
    const auto container = icloud_container_root();
    if (!container) return std::nullopt;
    return *container / "Quillset";
}

namespace {

// The root as paths are compared with it: canonical when it exists.
Result<fs::path> checked_icloud_root(const fs::path& root) {
    // A missing root has no canonical form, so it is compared as spelled.
    if (!exists_following_links(root)) return without_trailing_separator(root);
    std::error_code error;
    // Canonical paths below a linked root start with the link's target. On macOS, for example,
    // /var resolves to /private/var, and without this step paths inside would seem to lie outside.
    fs::path checked_root = fs::canonical(root, error);
    if (error) {
        return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize iCloud container root: {}", error.message()));
    }
    return checked_root;
}

Result<void> ensure_within_checked_root(const fs::path& root, const fs::path& checked_root, const fs::path& path) {
    std::error_code error;
    fs::path checked;
    if (exists_following_links(path)) {
        // Leaves the result empty on failure, so an empty path below stands for "missing" in both
        // cases.
        checked = fs::canonical(path, error);
        if (error && error != std::errc::no_such_file_or_directory) {
            return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize path: {}", error.message()));
        }
    }
    // Missing, or removed by another writer since it was seen: checked as a path to be created.
    if (checked.empty()) {
        auto rebuilt = rebuild_missing_path(root, checked_root, path);
        if (!rebuilt) return fail(rebuilt.error());
        if (auto inside = check_existing_ancestors(*rebuilt, checked_root, path, root); !inside) return inside;
        checked = std::move(*rebuilt);
    }
    // Decides for paths that exist; a rebuilt one starts with the resolved root by construction.
    if (!is_path_within(checked, checked_root)) return fail(escapes_root(path, root));
    return {};
}

Result<fs::path> checked_project_dir(const fs::path& root, const fs::path& checked_root, std::string_view project_key) {
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(key.error());
    // The key is joined only after normalizing, because joining an absolute path would drop the
    // root.
    fs::path folder = root / kICloudProjectsFolder / *key;
    if (auto inside = ensure_within_checked_root(root, checked_root, folder); !inside) return fail(inside.error());
    return folder;
}

}  // namespace

Result<void> ensure_within_icloud_root(const fs::path& root, const fs::path& path) {
    auto checked_root = checked_icloud_root(root);
    if (!checked_root) return fail(checked_root.error());
    return ensure_within_checked_root(root, *checked_root, path);
}

Result<fs::path> icloud_project_dir(const fs::path& root, std::string_view project_key) {
    auto checked_root = checked_icloud_root(root);
    if (!checked_root) return fail(checked_root.error());
    return checked_project_dir(root, *checked_root, project_key);
}

Result<fs::path> icloud_resource_path(const fs::path& root, std::string_view project_key,
                                      std::string_view relative_path) {
    auto paths = icloud_resource_paths(root, project_key, {relative_path});
    if (!paths) return fail(paths.error());
    // One path in gives one path out on success, so there is a first element to take.
    return std::move(paths->front());
}

Result<std::vector<fs::path>> icloud_resource_paths(const fs::path& root, std::string_view project_key,
                                                    const std::vector<std::string_view>& relative_paths) {
    std::vector<std::string> relatives;
    relatives.reserve(relative_paths.size());
    for (std::string_view relative_path : relative_paths) {
        // The relative paths are checked as text before the disk is looked at, so a malformed one
        // fails the same way whatever the folder holds.
        auto relative = normalize_relative_path(relative_path);
        if (!relative) return fail(relative.error());
        relatives.push_back(std::move(*relative));
    }
    // Resolved once for the whole list, so all paths are measured against the same root.
    auto checked_root = checked_icloud_root(root);
    if (!checked_root) return fail(checked_root.error());
    auto folder = checked_project_dir(root, *checked_root, project_key);
    if (!folder) return fail(folder.error());
    std::vector<fs::path> targets;
    targets.reserve(relatives.size());
    for (const std::string& relative : relatives) {
        fs::path target = *folder / relative;
        // The first refusal fails the whole list, so a caller gets either a target for each path,
        // in the given order, or none.
        if (auto inside = ensure_within_checked_root(root, *checked_root, target); !inside) return fail(inside.error());
        targets.push_back(std::move(target));
    }
    return targets;
}

std::vector<std::string> list_icloud_projects(const fs::path& root) {
    const fs::path projects = root / kICloudProjectsFolder;
    std::vector<std::string> keys;
    // A store without a projects folder has no projects; this is not an error.
    if (!exists_following_links(projects)) return keys;
    std::vector<fs::path> folders;
    collect_manifest_directories(projects, projects, folders);
    keys.reserve(folders.size());
    for (const auto& folder : folders) keys.push_back(shown(folder));
    std::ranges::sort(keys);
    // Removes only equal neighbours, so it depends on the sort before it.
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace quillset
