#include "core/sync/context_walk.hpp"

#include <algorithm>
#include <array>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// Every one of these is also an ignored name; the other ignored names are caught file by file.
constexpr std::array<std::string_view, 15> kPrunedFolders = {
    ".git",   ".venv",  ".next",  ".nuxt",    ".turbo",      ".cache",      ".cargo", "dist",
    "venv",   "build",  "target", "vendor",   "coverage",    "__pycache__", "node_modules",
};

enum class EntryKind : std::uint8_t { Folder, File, Link, Other };

EntryKind kind_from_mode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISDIR(mode)) return EntryKind::Folder;
    if (S_ISREG(mode)) return EntryKind::File;
    return EntryKind::Other;
}

struct Listing {
    struct Entry {
        std::size_t offset;
        std::size_t length;
        unsigned char type;
    };
    std::string names;
    std::vector<Entry> entries;

    std::string_view name(const Entry& entry) const { return std::string_view(names).substr(entry.offset, entry.length); }
};

// Reads a whole folder listing straight from the kernel, so the folder's
// descriptor stays free for opening its subfolders.
bool list_folder(int fd, Listing& listing) {
    return for_each_folder_entry(fd, [&](std::string_view name, unsigned char type) {
        listing.entries.push_back({listing.names.size(), name.size(), type});
        listing.names.append(name);
    });
}

}  // namespace

bool is_pruned_folder_name(std::string_view name) {
    return std::find(kPrunedFolders.begin(), kPrunedFolders.end(), name) != kPrunedFolders.end();
}

std::string ContextWalker::shown_relative(const fs::path& absolute) const {
    if (!is_path_within(absolute, root_)) return shown(absolute);
    std::string relative;
    auto part = absolute.begin();
    for (auto root_part = root_.begin(); root_part != root_.end(); ++root_part) ++part;
    for (; part != absolute.end(); ++part) {
        if (part->empty()) continue;
        if (!relative.empty()) relative.push_back('/');
        relative.append(part->native());
    }
    return unicode::decode_lossy(relative);
}

bool ContextWalker::first_visit(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    return visited_.emplace(static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)).second;
}

void ContextWalker::record_link(const std::string& absolute, const std::optional<std::string>& relative) {
    std::string shown = relative ? unicode::decode_lossy(*relative) : shown_relative(absolute);
    report_.warnings.push_back({shown, std::string(scan_warning::kSymlinkSkipped),
                                fmt::format("Symlink or junction skipped for security: '{}'", shown)});
    report_.skipped_symlinks.push_back(std::move(shown));
}

void ContextWalker::walk_context_directory(const fs::path& folder, std::optional<std::string> relative,
                                           const std::function<void(const WalkedFile&)>& visit) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid() || !first_visit(fd.get())) return;
    std::string absolute = folder.native();
    walk_open_folder(fd.get(), absolute, relative, visit);
}

void ContextWalker::walk_open_folder(int fd, std::string& absolute, std::optional<std::string>& relative,
                                     const std::function<void(const WalkedFile&)>& visit) {
    Listing listing;
    if (!list_folder(fd, listing)) return;
    const std::size_t absolute_length = absolute.size();
    const std::size_t relative_length = relative ? relative->size() : 0;
    for (const Listing::Entry& entry : listing.entries) {
        const std::string_view name = listing.name(entry);
        EntryKind kind = EntryKind::Other;
        switch (entry.type) {
            case DT_DIR: kind = EntryKind::Folder; break;
            case DT_REG: kind = EntryKind::File; break;
            case DT_LNK: kind = EntryKind::Link; break;
            case DT_UNKNOWN: {
                // Some file systems leave the type out of the listing.
                struct stat info {};
                const std::string name_text(name);
                if (::fstatat(fd, name_text.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
                kind = kind_from_mode(info.st_mode);
                break;
            }
            default: break;
        }
        if (kind == EntryKind::Other) continue;
        if (kind == EntryKind::Folder && prune_ && is_pruned_folder_name(name)) continue;

        if (!absolute.empty() && absolute.back() != '/') absolute.push_back('/');
        absolute.append(name);
        if (relative) {
            if (!relative->empty()) relative->push_back('/');
            relative->append(name);
        }
        if (kind == EntryKind::Link) {
            record_link(absolute, relative);
        } else if (kind == EntryKind::File) {
            visit(WalkedFile{absolute, relative ? std::optional<std::string_view>(*relative) : std::nullopt, fd,
                             std::string_view(absolute).substr(absolute.size() - name.size())});
        } else {
            // O_NOFOLLOW: a folder swapped for a link since the listing is not entered.
            const std::string name_text(name);
            UniqueFd child(::openat(fd, name_text.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (child.valid() && first_visit(child.get())) walk_open_folder(child.get(), absolute, relative, visit);
        }
        absolute.resize(absolute_length);
        if (relative) relative->resize(relative_length);
    }
}

}  // namespace quillset
