#include "core/platform/project_paths.hpp"

#include <optional>
#include <string>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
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

std::optional<fs::path> nearest_existing_ancestor(const fs::path& path) {
    fs::path current = path;
    while (current.has_relative_path()) {
        current = current.parent_path();
        if (current.empty()) break;
        if (exists_following_links(current)) return current;
    }
    return std::nullopt;
}

// A missing target is accepted when the nearest folder that does exist resolves inside the root.
Result<fs::path> check_missing_target(const fs::path& target, const fs::path& root) {
    const auto ancestor = nearest_existing_ancestor(target);
    if (!ancestor) {
        return fail(security(fmt::format("Absolute path '{}' does not reside within project root '{}'", shown(target),
                                         shown(root))));
    }
    std::error_code error;
    const fs::path resolved = fs::canonical(*ancestor, error);
    if (error) {
        return fail(security(
            fmt::format("Failed to canonicalize ancestor path {}: {}", shown(*ancestor), error.message())));
    }
    if (!is_path_within(resolved, root)) {
        return fail(security(fmt::format("Resolved ancestor directory '{}' escapes project root '{}'",
                                         shown(resolved), shown(root))));
    }
    return target;
}

bool has_parent_segment(const fs::path& path) {
    for (const auto& part : path) {
        if (part == "..") return true;
    }
    return false;
}


}  // namespace


Result<fs::path> resolve_safe_project_path(const fs::path& project_root, std::string_view target) {
    if (target.find('\0') != std::string_view::npos) {
        return fail(security("Path contains forbidden null byte"));
    }
    if (auto decoded = percent_decode_path(target); decoded && decoded->find('\0') != std::string::npos) {
        return fail(security("Path contains forbidden percent-encoded null byte"));
    }
    if (!exists_following_links(project_root)) {
        return fail(AppError::validation(fmt::format("Project root directory does not exist: {}", shown(project_root))));
    }
    std::error_code error;
    const fs::path root = fs::canonical(project_root, error);
    if (error) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to canonicalize project root {}: {}", shown(project_root), error.message()));
    }
    const std::string target_text = unicode::decode_lossy(target);

    if (target.starts_with('/')) {
        const fs::path absolute(target);
        if (exists_following_links(absolute)) {
            const fs::path resolved = fs::canonical(absolute, error);
            if (error) {
                return fail(security(
                    fmt::format("Failed to canonicalize absolute path {}: {}", target_text, error.message())));
            }
            if (!is_path_within(resolved, root)) {
                return fail(security(
                    fmt::format("Path '{}' escapes project root '{}'", shown(resolved), shown(root))));
            }
            return resolved;
        }
        if (!is_path_within(absolute, root)) {
            return fail(
                security(fmt::format("Absolute path '{}' escapes project root '{}'", target_text, shown(root))));
        }
        // The kernel resolves ".." only after the folder before it exists, so the
        // ancestor walk below cannot vouch for a missing path that climbs.
        if (has_parent_segment(absolute)) {
            return fail(security(fmt::format("Directory traversal segment '..' is forbidden: {}", target_text)));
        }
        return check_missing_target(absolute, root);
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
    const fs::path candidate = root / *relative;
    if (exists_following_links(candidate)) {
        const fs::path resolved = fs::canonical(candidate, error);
        if (error) {
            return fail(
                security(fmt::format("Failed to canonicalize path {}: {}", shown(candidate), error.message())));
        }
        if (!is_path_within(resolved, root)) {
            return fail(
                security(fmt::format("Resolved path '{}' escapes project root '{}'", shown(resolved), shown(root))));
        }
        return resolved;
    }
    return check_missing_target(candidate, root);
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
