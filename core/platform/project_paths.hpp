#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/path_rules.hpp"

namespace quillset {

// Resolves a target (relative to the project root, or absolute) to an absolute
// path proven to lie inside the canonical project root, following links.
// Existing targets come back canonical; missing ones as joined, so a writer can
// create them. Absolute means beginning with "/".
// A path longer than the system allows (PATH_MAX, or a name over NAME_MAX) is
// refused before the disk is asked. Checks take time linear in the path's length.
Result<std::filesystem::path> resolve_safe_project_path(const std::filesystem::path& project_root,
                                                        std::string_view target);

// VALIDATION_ERROR when a name of `name_length` bytes inside `folder` would
// make a path longer than the system allows: a writer's temporary file beside
// its target has a longer name than the target, so its folder is checked
// before anything is created.
std::optional<AppError> too_long_to_write_in(const std::filesystem::path& folder, std::size_t name_length);

// A project folder resolved once, for checking many targets against it: the
// same answers as resolve_safe_project_path while the folder stays where it
// was, without resolving the folder again for each target.
class ProjectRoot {
public:
    // The root's errors of resolve_safe_project_path: "VALIDATION_ERROR"
    // "Project root directory does not exist: <root>", "IO_ERROR" "Failed to
    // canonicalize project root <root>: <cause>".
    static Result<ProjectRoot> open(const std::filesystem::path& project_root);

    // The canonical folder.
    const std::filesystem::path& path() const { return canonical_; }
    // resolve_safe_project_path of a target against this folder.
    Result<std::filesystem::path> resolve(std::string_view target) const;

private:
    explicit ProjectRoot(std::filesystem::path canonical) : canonical_(std::move(canonical)) {}
    std::filesystem::path canonical_;
};

// The same for a path read from a remote manifest, which is untrusted: any ".."
// or absolute-looking text is refused outright.
Result<std::filesystem::path> resolve_remote_manifest_path(const std::filesystem::path& project_root,
                                                           std::string_view manifest_path);

// The entry a normalized relative path names itself: when it is a link, the
// link's own place (its folder resolved inside the root); otherwise `resolved`,
// the path's target from resolve_safe_project_path. Removing or replacing that
// entry never touches the file a link points to.
Result<std::filesystem::path> entry_at_path(const std::filesystem::path& project_root, const std::string& relative_path,
                                            std::filesystem::path resolved);

}  // namespace quillset
