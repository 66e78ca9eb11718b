#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/scan_records.hpp"

namespace quillset {

// A regular file met by a context walk.
struct WalkedFile {
    std::string_view absolute_path;
    // The path below the canonical root, as spelled on disk, when every folder on
    // the way was entered as a real folder (no link); then the absolute path is
    // already canonical. Absent below a walk root reached through a link.
    std::optional<std::string_view> relative_path;
    // The open folder holding the file, valid during the visit, and the file's
    // name in it (the end of `absolute_path`, so followed by a NUL): a look at
    // the file through them costs no lookup of the whole path.
    int folder_fd = -1;
    std::string_view name;
};

// The folder walk of the context scan. Never follows a link: links are recorded
// in the scan's skipped list with a warning and left alone. Build and dependency
// folders are not entered when pruning is on. A folder is entered at most once
// per walker (by device and inode), however many walk roots reach it, so bind
// mounts and overlapping roots cannot repeat or loop. Unreadable folders and
// entries are skipped silently, as are entries that are neither folders nor
// regular files (sockets, pipes, devices).
class ContextWalker {
public:
    ContextWalker(std::filesystem::path canonical_root, bool prune_build_folders, ContextScanResult& report)
        : root_(std::move(canonical_root)), prune_(prune_build_folders), report_(report) {}

    // `relative` is the walk root's path below the canonical root when it is known
    // to be canonical, else absent.
    void walk_context_directory(const std::filesystem::path& folder, std::optional<std::string> relative,
                                const std::function<void(const WalkedFile&)>& visit);

    // A path as shown in the skipped list: below the root relative to it, else in full.
    std::string shown_relative(const std::filesystem::path& absolute) const;

private:
    void walk_open_folder(int fd, std::string& absolute, std::optional<std::string>& relative,
                          const std::function<void(const WalkedFile&)>& visit);
    bool first_visit(int fd);
    void record_link(const std::string& absolute, const std::optional<std::string>& relative);

    std::filesystem::path root_;
    bool prune_;
    ContextScanResult& report_;
    std::set<std::pair<std::uint64_t, std::uint64_t>> visited_;
};

// True for the build and dependency folder names a pruning walk does not enter.
bool is_pruned_folder_name(std::string_view name);

}  // namespace quillset
