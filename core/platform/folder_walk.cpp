/*
 * Finds folders below a given root in two depth-first walks: one reports git working copies down
 * to a limited depth, the other lists folders that hold a "manifest.json". Both list folders
 * through one helper that turns errors into silence, and both record visited folders by identity,
 * so the starting folder must be recorded before its entries are walked. The git scan checks and
 * resolves the root, tries the root itself as a repository, and walks below it when that finds
 * nothing. Trouble with the root is returned as an error, while a folder that fails further down
 * is skipped.
 */
#include "core/platform/folder_walk.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/unicode.hpp"
#include "core/platform/git_repository.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kMinDepth = 1;
constexpr unsigned kMaxDepth = 5;
constexpr std::array<std::string_view, 7> kSkippedFolders = {"dist",   "venv",        "build",       "target",
                                                             "vendor", "__pycache__", "node_modules"};

// Remembers folders by device and inode so a walk that follows links (or meets
// a bind mount) never enters the same folder twice and always ends.
class VisitedFolders {
public:
    // False when the folder was seen before or cannot be examined.
    bool first_visit(const fs::path& folder) {
        // stat follows links, so a link and its target give the same device and inode pair, and
        // whichever is met second gets false.
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) return false;
        return seen_.emplace(info.st_dev, info.st_ino).second;
    }

private:
    std::set<std::pair<dev_t, ino_t>> seen_;
};

// Lists a folder in the order the system gives; an unreadable folder lists nothing.
void for_each_entry(const fs::path& folder, const std::function<void(const fs::directory_entry&)>& visit) {
    std::error_code error;
    // The error_code forms keep a folder that is unreadable or vanishes during the listing from
    // throwing, as a range-for over the iterator could.
    fs::directory_iterator it(folder, error);
    if (error) return;
    for (const fs::directory_iterator end; it != end; it.increment(error)) {
        if (error) return;
        visit(*it);
    }
}

// State of one git scan. `registered` is a reference, so the caller's set must outlive the walk.
// `limit` counts levels below the root, whose direct children are level 1.
struct GitWalk {
    unsigned limit;
    const std::unordered_set<std::string>& registered;
    VisitedFolders visited;
    std::vector<ProjectProbe> probes;

    // A failed read counts as no repository here, so a folder whose ".git" file cannot be read is
    // walked like a plain one.
    std::optional<GitRepositoryInfo> git_info(const fs::path& folder) const {
        auto info = read_git_repository_info(folder);
        if (!info) return std::nullopt;
        return *info;
    }

    void add_probe(std::string name, const fs::path& path, const GitRepositoryInfo& info) {
        ProjectProbe probe;
        probe.name = std::move(name);
        probe.local_path = shown(path);
        probe.git_remote_url = info.remote_url;
        probe.canonical_identity = info.normalized_remote;
        // Compares the text just stored in local_path, so a registered path spelled differently,
        // for example through a link, does not match.
        probe.is_registered = registered.contains(probe.local_path);
        probes.push_back(std::move(probe));
    }

    // `depth` is the level of the entries in `folder`. With limit 2, /r/a/b is examined at level
    // 2, but its subfolders are not.
    void walk(const fs::path& folder, unsigned depth) {
        if (limit < depth) return;
        for_each_entry(folder, [&](const fs::directory_entry& entry) {
            std::error_code error;
            // symlink_status does not follow links, so a link to a folder is no directory here and
            // is passed over.
            const fs::file_status status = entry.symlink_status(error);
            if (error || !fs::is_directory(status)) return;
            const std::string name = entry.path().filename().native();
            if (name.starts_with('.') ||
                std::find(kSkippedFolders.begin(), kSkippedFolders.end(), name) != kSkippedFolders.end()) {
                return;
            }
            const fs::path canonical = fs::canonical(entry.path(), error);
            // Marked before it is examined, so a folder that also appears through a bind mount
            // gives one probe.
            if (error || !visited.first_visit(canonical)) return;
            if (const auto info = git_info(canonical)) {
                add_probe(unicode::decode_lossy(name), canonical, *info);
            } else if (depth < limit) {
                walk(canonical, depth + 1);
            }
        });
    }
};

void collect_below(const fs::path& folder, const fs::path& base, VisitedFolders& visited,
                   std::vector<fs::path>& out) {
    for_each_entry(folder, [&](const fs::directory_entry& entry) {
        std::error_code error;
        if (!entry.is_directory(error) || error) return;
        // A folder reached again through a link is still listed under that
        // name; only entering it again is what could never end.
        if (fs::is_regular_file(entry.path() / "manifest.json", error) && is_path_within(entry.path(), base)) {
            // The path is not resolved first, so a link keeps its own name: with base /p,
            // /p/linked becomes "linked".
            out.push_back(entry.path().lexically_relative(base));
        }
        if (visited.first_visit(entry.path())) collect_below(entry.path(), base, visited, out);
    });
}

}  // namespace

Result<std::vector<ProjectProbe>> scan_for_git_projects(const fs::path& root, unsigned max_depth,
                                                        const std::vector<std::string>& registered_paths) {
    std::error_code error;
    const fs::file_status status = fs::status(root, error);
    // A status error, such as a parent that may not be searched, gives the same message as a
    // missing folder.
    if (error || !fs::exists(status)) {
        return fail(AppError::validation(fmt::format("Directory does not exist: {}", shown(root))));
    }
    if (!fs::is_directory(status)) {
        return fail(AppError::validation(fmt::format("Path is not a directory: {}", shown(root))));
    }
    const fs::path canonical = fs::canonical(root, error);
    if (error) {
        return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize path {}: {}", shown(root), error.message()));
    }
    const std::unordered_set<std::string> registered(registered_paths.begin(), registered_paths.end());
    // A depth of 0 becomes 1 and 9 becomes 5.
    GitWalk walk{std::clamp(max_depth, kMinDepth, kMaxDepth), registered, {}, {}};
    if (const auto info = walk.git_info(canonical)) {
        // The root "/" has an empty filename, so it gets a fixed name.
        const std::string name = canonical.filename().empty() ? "project" : shown(canonical.filename());
        walk.add_probe(name, canonical, *info);
        // A member of a local is not moved implicitly on return; without std::move the vector
        // would be copied.
        return std::move(walk.probes);
    }
    walk.visited.first_visit(canonical);
    walk.walk(canonical, 1);
    return std::move(walk.probes);
}

void collect_manifest_directories(const fs::path& folder, const fs::path& base, std::vector<fs::path>& out) {
    VisitedFolders visited;
    // Marking the start keeps a link back to it from being entered. The result is ignored: a
    // missing folder simply lists nothing.
    visited.first_visit(folder);
    collect_below(folder, base, visited, out);
}

const json::Record<ProjectProbe>& ProjectProbe::json_record() {
    using T = ProjectProbe;
    // Built on the first call and kept for the program's life, so the returned reference stays
    // valid.
    static const auto record = json::Record<T>("ProjectProbe")
                                   .required("name", &T::name)
                                   .required("localPath", &T::local_path)
                                   .required("isGit", &T::is_git)
                                   .optional("gitRemoteUrl", &T::git_remote_url)
                                   .optional("canonicalIdentity", &T::canonical_identity)
                                   .required("isRegistered", &T::is_registered);
    return record;
}


}  // namespace quillset
