#include "core/provider/dropbox/dropbox_paths.hpp"

#include <fmt/format.h>

#include "core/domain/validation.hpp"

namespace quillset {

Result<std::string> dropbox_project_folder(std::string_view root, std::string_view project_key) {
    auto key = normalize_relative_path(project_key);
    if (!key) return fail(std::move(key.error()));
    while (root.starts_with('/')) root.remove_prefix(1);
    while (root.ends_with('/')) root.remove_suffix(1);
    // The app folder is where the application's own paths start.
    if (root.empty() || root == "Quillset" || root == "Apps/Quillset") return fmt::format("/projects/{}", *key);
    return fmt::format("/{}/projects/{}", root, *key);
}

Result<std::string> dropbox_remote_path(std::string_view root, std::string_view project_key,
                                        std::string_view relative_path) {
    auto path = normalize_relative_path(relative_path);
    auto folder = dropbox_project_folder(root, project_key);
    if (!folder) return fail(std::move(folder.error()));
    if (!path) return fail(std::move(path.error()));
    return fmt::format("{}/{}", *folder, *path);
}

}  // namespace quillset
