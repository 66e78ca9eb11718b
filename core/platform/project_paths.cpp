#include "core/platform/project_paths.hpp"

#include <climits>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

AppError security(std::string message) { return {ErrorCode::SecurityViolation, std::move(message)}; }

bool exists_following_links(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

// Longer paths and names fail in every system call, so they are refused before
// the disk is asked anything.
std::optional<AppError> beyond_system_limits(std::string_view path) {
    if (path.size() >= PATH_MAX) {
        return AppError::validation(fmt::format("Path is too long: {} bytes, where the system allows at most {}",
                                                path.size(), PATH_MAX - 1));
    }
    for (std::size_t start = 0; start < path.size();) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        if (end - start > NAME_MAX) {
            return AppError::validation(fmt::format(
                "Path holds a name of {} bytes, where the system allows at most {}", end - start, NAME_MAX));
        }
        start = end + 1;
    }
    return std::nullopt;
}

// How far an absolute path exists: its deepest entry that can be reached.
struct ExistingPrefix {
    UniqueFd entry;
    std::size_t length = 0;  // of the path text that names `entry`
    bool whole = false;
};

// Opens the path one name at a time, each from the folder opened before,
// following links as stat does, and stops at the first name that cannot be
// reached. Each step costs one name, so the walk is linear in the path's
// length; asking for every ancestor by its full path would cost its square.
std::optional<ExistingPrefix> existing_prefix(const std::string& path) {
    ExistingPrefix reached{UniqueFd(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)), 1, false};
    if (!reached.entry.valid()) return std::nullopt;
    std::string name;
    const bool whole_path = for_each_path_name(path, [&](std::string_view next_name, std::size_t end) {
        name.assign(next_name);
        UniqueFd next(::openat(reached.entry.get(), name.c_str(), O_PATH | O_CLOEXEC));
        if (!next.valid()) return false;
        reached.entry = std::move(next);
        reached.length = end;
        return true;
    });
    if (!whole_path) return reached;
    // A trailing "/" names a folder; anything else there does not exist.
    struct stat info {};
    reached.whole = !path.ends_with('/') || (::fstat(reached.entry.get(), &info) == 0 && S_ISDIR(info.st_mode));
    return reached;
}

// The canonical path of what the walk reached: the kernel's own name for the
// open entry, checked to still be that entry; the library's resolution of the
// path text when the kernel's name cannot be had.
std::expected<fs::path, std::error_code> canonical_of(const ExistingPrefix& prefix, const std::string& path) {
    const std::string link = fmt::format("/proc/self/fd/{}", prefix.entry.get());
    std::string name(PATH_MAX, '\0');
    const ssize_t size = ::readlink(link.c_str(), name.data(), name.size());
    struct stat opened {};
    struct stat named {};
    if (size > 0 && static_cast<std::size_t>(size) < name.size() && name.front() == '/') {
        name.resize(static_cast<std::size_t>(size));
        if (::fstat(prefix.entry.get(), &opened) == 0 && ::stat(name.c_str(), &named) == 0 &&
            opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            return fs::path(std::move(name));
        }
    }
    std::error_code error;
    fs::path resolved = fs::canonical(fs::path(path.substr(0, prefix.length)), error);
    if (error) return std::unexpected(error);
    return resolved;
}

// A missing target is accepted when the nearest entry that does exist resolves inside the root.
Result<fs::path> check_missing_target(fs::path target, const ExistingPrefix& prefix, const fs::path& root) {
    const auto resolved = canonical_of(prefix, target.native());
    if (!resolved) {
        return fail(security(fmt::format("Failed to canonicalize ancestor path {}: {}",
                                         shown(fs::path(target.native().substr(0, prefix.length))),
                                         resolved.error().message())));
    }
    if (!is_path_within(*resolved, root)) {
        return fail(security(fmt::format("Resolved ancestor directory '{}' escapes project root '{}'",
                                         shown(*resolved), shown(root))));
    }
    return target;
}

bool has_parent_segment(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}

std::optional<AppError> forbidden_null_byte(std::string_view target) {
    if (target.find('\0') != std::string_view::npos) return security("Path contains forbidden null byte");
    if (auto decoded = percent_decode_path(target); decoded && decoded->find('\0') != std::string::npos) {
        return security("Path contains forbidden percent-encoded null byte");
    }
    return std::nullopt;
}

}  // namespace

std::optional<AppError> too_long_to_write_in(const fs::path& folder, std::size_t name_length) {
    const std::size_t length = folder.native().size() + 1 + name_length;
    if (length < PATH_MAX) return std::nullopt;
    return AppError::validation(fmt::format(
        "Path is too long: writing it takes {} bytes, where the system allows at most {}", length, PATH_MAX - 1));
}

Result<ProjectRoot> ProjectRoot::open(const fs::path& project_root) {
    if (!exists_following_links(project_root)) {
        return fail(AppError::validation(fmt::format("Project root directory does not exist: {}", shown(project_root))));
    }
    std::error_code error;
    fs::path root = fs::canonical(project_root, error);
    if (error) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to canonicalize project root {}: {}", shown(project_root), error.message()));
    }
    return ProjectRoot(std::move(root));
}

Result<fs::path> ProjectRoot::resolve(std::string_view target) const {
    if (auto refused = forbidden_null_byte(target)) return fail(std::move(*refused));
    // A target that alone is beyond the limits is refused before it is normalised.
    if (auto refused = beyond_system_limits(target)) return fail(std::move(*refused));
    const fs::path& root = canonical_;
    const std::string target_text = unicode::decode_lossy(target);

    if (target.starts_with('/')) {
        fs::path absolute(target);
        if (auto refused = beyond_system_limits(absolute.native())) return fail(std::move(*refused));
        const auto prefix = existing_prefix(absolute.native());
        if (!prefix) {
            return fail(security(fmt::format("Absolute path '{}' does not reside within project root '{}'",
                                             target_text, shown(root))));
        }
        if (prefix->whole) {
            const auto resolved = canonical_of(*prefix, absolute.native());
            if (!resolved) {
                return fail(security(fmt::format("Failed to canonicalize absolute path {}: {}", target_text,
                                                 resolved.error().message())));
            }
            if (!is_path_within(*resolved, root)) {
                return fail(security(
                    fmt::format("Path '{}' escapes project root '{}'", shown(*resolved), shown(root))));
            }
            return *resolved;
        }
        if (!is_path_within(absolute, root)) {
            return fail(
                security(fmt::format("Absolute path '{}' escapes project root '{}'", target_text, shown(root))));
        }
        // The kernel resolves ".." only after the folder before it exists, so the
        // ancestor check below cannot vouch for a missing path that climbs.
        if (has_parent_segment(absolute)) {
            return fail(security(fmt::format("Directory traversal segment '..' is forbidden: {}", target_text)));
        }
        return check_missing_target(std::move(absolute), *prefix, root);
    }

    if (unicode::trim(target).empty()) {
        return fail(AppError::validation("Target path cannot be empty"));
    }
    if (is_absolute_path_like(unicode::trim(target))) {
        return fail(security(fmt::format("Path '{}' is an absolute or root path outside project root '{}'",
                                         target_text, shown(root))));
    }
    auto relative = normalize_relative_path(target);
    if (!relative) return fail(std::move(relative.error()));
    // Joined as text: a path object splits into one entry per name at each step.
    fs::path candidate(root.native() + (root.native().ends_with('/') ? "" : "/") + *relative);
    if (auto refused = beyond_system_limits(candidate.native())) return fail(std::move(*refused));
    const auto prefix = existing_prefix(candidate.native());
    if (!prefix) {
        return fail(security(fmt::format("Absolute path '{}' does not reside within project root '{}'",
                                         shown(candidate), shown(root))));
    }
    if (prefix->whole) {
        const auto resolved = canonical_of(*prefix, candidate.native());
        if (!resolved) {
            return fail(security(
                fmt::format("Failed to canonicalize path {}: {}", shown(candidate), resolved.error().message())));
        }
        if (!is_path_within(*resolved, root)) {
            return fail(
                security(fmt::format("Resolved path '{}' escapes project root '{}'", shown(*resolved), shown(root))));
        }
        return *resolved;
    }
    return check_missing_target(std::move(candidate), *prefix, root);
}

Result<fs::path> resolve_safe_project_path(const fs::path& project_root, std::string_view target) {
    // Refused before the root is looked at.
    if (auto refused = forbidden_null_byte(target)) return fail(std::move(*refused));
    auto root = ProjectRoot::open(project_root);
    if (!root) return fail(std::move(root.error()));
    return root->resolve(target);
}

Result<fs::path> resolve_remote_manifest_path(const fs::path& project_root, std::string_view manifest_path) {
    if (manifest_path.find("..") != std::string_view::npos || is_absolute_path_like(manifest_path)) {
        return fail(security(fmt::format("Path traversal attempt in remote manifest: '{}'",
                                         unicode::decode_lossy(manifest_path))));
    }
    auto relative = normalize_relative_path(manifest_path);
    if (!relative) return fail(std::move(relative.error()));
    return resolve_safe_project_path(project_root, *relative);
}


Result<fs::path> entry_at_path(const fs::path& project_root, const std::string& rel, fs::path resolved) {
    const auto slash = rel.rfind('/');
    fs::path folder;
    if (slash == std::string::npos) {
        std::error_code error;
        folder = fs::canonical(project_root, error);
        if (error) return resolved;  // the root was resolved a moment ago; keep that answer
    } else {
        auto parent = resolve_safe_project_path(project_root, rel.substr(0, slash));
        if (!parent) return fail(std::move(parent.error()));
        folder = std::move(*parent);
    }
    fs::path entry = folder / rel.substr(slash == std::string::npos ? 0 : slash + 1);
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return entry;
    return resolved;
}

}  // namespace quillset
