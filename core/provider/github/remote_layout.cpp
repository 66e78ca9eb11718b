#include "core/provider/github/remote_layout.hpp"

#include <vector>

#include <fmt/format.h>

#include "core/common/unicode.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/validation.hpp"

namespace quillset {

Result<RepositoryName> parse_github_target_repository(const std::optional<std::string>& target_repository) {
    if (!target_repository) {
        return fail(AppError::provider("No target repository configured for GitHub storage provider"));
    }
    const std::string_view value = *target_repository;
    const std::size_t slash = value.find('/');
    if (slash != std::string_view::npos && value.find('/', slash + 1) == std::string_view::npos) {
        const std::string_view owner = unicode::trim(value.substr(0, slash));
        const std::string_view repo = unicode::trim(value.substr(slash + 1));
        if (!owner.empty() && !repo.empty()) return RepositoryName{std::string(owner), std::string(repo)};
    }
    return fail(AppError::validation(fmt::format("Invalid target repository format '{}', expected 'owner/repo'", value)));
}

Result<std::string> remote_project_root(std::string_view project_key) {
    const std::string_view trimmed = unicode::trim(project_key);
    if (trimmed.empty()) return fail(AppError::validation("Project ID / canonical identity cannot be empty"));
    auto normalized = normalize_relative_path(trimmed);
    if (!normalized) return fail(std::move(normalized.error()));
    return "projects/" + *normalized;
}

Result<std::string> remote_manifest_path(std::string_view project_key) {
    auto root = remote_project_root(project_key);
    if (!root) return root;
    return fmt::format("{}/{}", *root, CloudManifest::kFileName);
}

Result<std::string> remote_resource_path(std::string_view project_key, std::string_view relative_path) {
    auto root = remote_project_root(project_key);
    if (!root) return root;
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    return fmt::format("{}/{}", *root, *normalized);
}

}  // namespace quillset
