#include "core/provider/dropbox/dropbox_paths.hpp"

#include <fmt/format.h>

#include "core/domain/validation.hpp"

namespace quillset {

Result<std::string> dropbox_remote_path(std::string_view root, std::string_view project_key,
                                        std::string_view relative_path) {
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(std::move(key.error()));
    while (root.starts_with('/')) root.remove_prefix(1);
    while (root.ends_with('/')) root.remove_suffix(1);
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(std::move(path.error()));
    // The app folder is where the application's own paths start.
    if (root.empty() || root == "Quillset" || root == "Apps/Quillset") {
        return fmt::format("/projects/{}/{}", *key, *path);
    }
    return fmt::format("/{}/projects/{}/{}", root, *key, *path);
}

}  // namespace quillset
