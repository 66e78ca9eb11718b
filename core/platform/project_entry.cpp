#include "core/platform/project_entry.hpp"

#include <cerrno>
#include <expected>
#include <functional>
#include <optional>
#include <utility>

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/validation.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

struct WalkFailure {
    std::error_code cause;
    bool leads_out = false;
};
using Opened = std::expected<UniqueFd, WalkFailure>;

Opened failed(int error) { return std::unexpected(WalkFailure{{error, std::generic_category()}, false}); }
Opened failed(std::error_code error) { return std::unexpected(WalkFailure{error, false}); }
Opened leads_out() { return std::unexpected(WalkFailure{{}, true}); }

// The folder at `path` beneath `root`, following only links that stay beneath it.
UniqueFd open_beneath(int root, const char* path) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    return UniqueFd(static_cast<int>(::syscall(SYS_openat2, root, path, &how, sizeof how)));
}

// Answers of openat2 that the walk one name at a time settles instead: a
// missing folder, an absolute link (refused beneath the root even when it
// points inside), a rename during the lookup, a kernel without openat2.
bool walk_settles(int error) {
    return error == ENOENT || error == EXDEV || error == EAGAIN || error == ENOSYS || error == E2BIG ||
           error == EPERM;
}

bool is_link(int folder, const char* name) {
    struct stat info {};
    return ::fstatat(folder, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Opens `path` from `start` one name at a time without following a link:
// `at_link(end)` answers for a link met where the name ending at `end` is.
Opened walk(int start, std::string_view path, MissingFolders missing,
            const std::function<Opened(std::size_t end)>& at_link) {
    UniqueFd current(::fcntl(start, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) return failed(errno);
    std::optional<WalkFailure> failure;
    std::string name;
    for_each_path_name(path, [&](std::string_view next_name, std::size_t end) {
        name.assign(next_name);
        UniqueFd next(::openat(current.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        if (!next.valid() && errno == ENOENT && missing == MissingFolders::Create) {
            // Another writer may create it meanwhile: then it is opened as it is.
            if (::mkdirat(current.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
                failure = WalkFailure{last_system_error()};
                return false;
            }
            next = UniqueFd(::openat(current.get(), name.c_str(), kFolderFlags | O_NOFOLLOW));
        }
        if (!next.valid()) {
            const int error = errno;
            if ((error != ENOTDIR && error != ELOOP) || !is_link(current.get(), name.c_str())) {
                failure = WalkFailure{{error, std::generic_category()}};
                return false;
            }
            auto followed = at_link(end);
            if (!followed) {
                failure = followed.error();
                return false;
            }
            next = std::move(*followed);
        }
        current = std::move(next);
        return true;
    });
    if (failure) return std::unexpected(*failure);
    return current;
}

// A link met on the way: followed when where it leads now lies inside the root.
Opened follow_inside(int root, const fs::path& root_path, const std::string& prefix) {
    if (UniqueFd beneath = open_beneath(root, prefix.c_str()); beneath.valid()) return beneath;
    if (const int error = errno; !walk_settles(error) || error == ENOENT) return failed(error);
    // An absolute link, or no openat2: the path rules' check of where it leads
    // now, then the resolved path opened without following anything.
    std::error_code error;
    const fs::path canonical_root = fs::canonical(root_path, error);
    if (error) return failed(error);
    const fs::path target = fs::canonical(root_path / prefix, error);
    if (error) return failed(error);
    if (!is_path_within(target, canonical_root)) return leads_out();
    return walk(root, target.lexically_relative(canonical_root).native(), MissingFolders::Keep,
                [](std::size_t) { return leads_out(); });
}

Opened open_project_folder(const fs::path& root_path, const std::string& folder, MissingFolders missing) {
    UniqueFd root(::open(root_path.c_str(), kFolderFlags));
    if (!root.valid()) return failed(errno);
    if (folder.empty()) return root;
    // A folder that exists costs this one call.
    if (UniqueFd direct = open_beneath(root.get(), folder.c_str()); direct.valid()) return direct;
    const int error = errno;
    if (!walk_settles(error) || (error == ENOENT && missing == MissingFolders::Keep)) return failed(error);
    return walk(root.get(), folder, missing,
                [&](std::size_t end) { return follow_inside(root.get(), root_path, folder.substr(0, end)); });
}

AppError leads_out_error(const std::string& rel, const fs::path& root) {
    return {ErrorCode::SecurityViolation,
            fmt::format("Path '{}' leads out of project root '{}' through a link", rel, shown(root))};
}

}  // namespace

Result<ProjectEntry> open_project_entry(const fs::path& project_root, std::string_view relative_path, LinkAtPath link,
                                       MissingFolders missing, std::string_view failure,
                                       std::size_t temporary_name_length) {
    auto resolved = resolve_safe_project_path(project_root, relative_path);
    if (!resolved) return fail(std::move(resolved.error()));
    if (temporary_name_length > 0) {
        if (auto refused = too_long_to_write_in(resolved->parent_path(), temporary_name_length)) {
            return fail(std::move(*refused));
        }
    }
    auto rel = normalize_relative_path(relative_path);
    if (!rel) return fail(std::move(rel.error()));
    const auto slash = rel->rfind('/');
    const std::string folder_rel = slash == std::string::npos ? std::string() : rel->substr(0, slash);
    std::string name = slash == std::string::npos ? *rel : rel->substr(slash + 1);

    const auto opened = [&](const std::string& folder) -> Result<UniqueFd> {
        auto fd = open_project_folder(project_root, folder, missing);
        if (fd) return std::move(*fd);
        if (fd.error().leads_out) return fail(leads_out_error(*rel, project_root));
        if (fd.error().cause == std::errc::no_such_file_or_directory && missing == MissingFolders::Keep) {
            return UniqueFd();
        }
        return fail(ErrorCode::IoError, fmt::format("{} '{}': {}", failure, *rel, fd.error().cause.message()));
    };
    auto folder = opened(folder_rel);
    if (!folder) return fail(std::move(folder.error()));
    ProjectEntry entry{std::move(*folder), std::move(name), std::move(*resolved), std::move(*rel)};
    if (!entry.folder.valid() || !is_link(entry.folder.get(), entry.name.c_str())) return entry;

    struct stat info {};
    if (link == LinkAtPath::Follow && ::fstatat(entry.folder.get(), entry.name.c_str(), &info, 0) == 0) {
        // Written through: the file the link names, reached beneath the root like any other.
        std::error_code error;
        const fs::path canonical_root = fs::canonical(project_root, error);
        const fs::path inside = entry.path.lexically_relative(canonical_root);
        if (error || inside.empty() || *inside.begin() == "..") return fail(leads_out_error(entry.relative_path, project_root));
        auto target_folder = opened(inside.parent_path().native());
        if (!target_folder) return fail(std::move(target_folder.error()));
        entry.folder = std::move(*target_folder);
        entry.name = inside.filename().native();
        return entry;
    }
    // The link itself, in its own place.
    auto own = entry_at_path(project_root, entry.relative_path, entry.path);
    if (!own) return fail(std::move(own.error()));
    entry.path = std::move(*own);
    return entry;
}

}  // namespace quillset
