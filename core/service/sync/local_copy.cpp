#include "core/service/sync/local_copy.hpp"

#include "core/common/hashing.hpp"
#include "core/common/posix_file.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

std::optional<std::string> local_copy(const Project& project, const std::string& relative_path,
                                      const std::string& hash) {
    if (!project.local_path) return std::nullopt;
    auto path = resolve_safe_project_path(*project.local_path, relative_path);
    if (!path) return std::nullopt;
    auto bytes = read_whole_file(*path);
    if (!bytes || hash_bytes_sha256(*bytes) != hash) return std::nullopt;
    return std::move(*bytes);
}

}  // namespace quillset
