#include "core/service/conflict_review.hpp"

#include <algorithm>
#include <chrono>
#include <memory>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/validation.hpp"
#include "core/platform/context_file_reader.hpp"
#include "core/platform/project_paths.hpp"

namespace quillset {

namespace {

std::string local_text(const std::string& root, const std::string& path) {
    auto file = read_context_file_checked(root, path);
    return file ? std::move(file->content) : std::string();
}

std::optional<std::string> local_hash(const std::string& root, const std::string& path) {
    auto target = resolve_safe_project_path(root, path);
    if (!target) return std::nullopt;
    auto hash = hash_file_sha256(*target);
    if (!hash) return std::nullopt;
    return std::move(*hash);
}

// The entry the manifest lists for the path, and whether the store's bytes
// there may still be another device's batch under way; none when there is no
// manifest or no entry.
struct ListedSide {
    std::optional<ManifestResource> entry;
    std::optional<HeldFile> held;
};
Result<ListedSide> listed_side(StorageProvider& provider, std::string_view key, const std::string& path) {
    auto read = provider.read_versioned_manifest(key);
    if (!read) return fail(std::move(read.error()));
    ListedSide side;
    if (read->manifest) {
        if (const ManifestResource* listed = read->manifest->find_resource(path)) side.entry = *listed;
    }
    const auto held = std::ranges::find(read->held, path, &HeldFile::relative_path);
    if (held != read->held.end()) side.held = *held;
    return side;
}

}  // namespace

Result<ConflictDiff> get_conflict_diff(const CoreServiceContainer& container, std::string_view project_id,
                                       std::string_view relative_path) {
    auto resolved = container.resolve_project_provider(project_id);
    if (!resolved) return fail(std::move(resolved.error()));
    StorageProvider& provider = *resolved->provider;
    auto path = normalize_relative_path(relative_path);
    if (!path) return fail(std::move(path.error()));
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    if (!project->local_path) return fail(AppError::validation("Cannot get diff for project without local folder"));
    const std::string& root = *project->local_path;
    const std::string key = project_key(*project);

    ConflictDiff diff;
    diff.relative_path = *path;
    diff.local_content = local_text(root, *path);
    diff.local_hash = local_hash(root, *path);
    // A remote side that cannot be read fails the diff rather than showing
    // as empty: keeping or merging the local side would drop its lines unseen.
    if (auto connected = provider.connect(); !connected) return fail(std::move(connected.error()));
    // The remote side is what the manifest lists: a file it no longer lists
    // was deleted there, whatever bytes a failed batch left at the path.
    auto listed = listed_side(provider, key, *path);
    if (!listed) return fail(std::move(listed.error()));
    if (listed->entry) {
        diff.remote_hash = listed->entry->hash;
        diff.remote_origin = listed->entry->origin();
        auto bytes = provider.read_resource(key, *path);
        // Listed bytes that are gone from the store are lost to every device: nothing to show.
        if (!bytes && bytes.error().code != ErrorCode::NotFound) return fail(std::move(bytes.error()));
        if (bytes) {
            // Other bytes at the path may be another device's batch under way, not
            // the version a resolution goes against: shown, they would hide its
            // lines. Once no batch can be, the manifest read takes them in.
            if (!lists_content(*diff.remote_hash, hash_bytes_sha256(*bytes))) {
                if (listed->held) {
                    const auto minutes =
                        std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::minutes>(listed->held->settles_in).count());
                    return fail(AppError::conflict(fmt::format(
                        "Remote copy of '{}' does not match the version its manifest lists; another device may still "
                        "be writing it. The conflict can be reviewed within {} minute(s)",
                        *path, minutes)));
                }
                return fail(AppError::conflict(fmt::format(
                    "Remote copy of '{}' changed while it was read. Sync again to review the conflict", *path)));
            }
            diff.remote_content = unicode::decode_lossy(*bytes);
        }
    }
    diff.reason = ConflictKind::DivergentModifications;
    diff.diff_lines = diff_lines(diff.local_content, diff.remote_content);
    return diff;
}

Result<ConflictResolutionResult> resolve_project_conflict(const CoreServiceContainer& container,
                                                          std::string_view project_id, std::string_view relative_path,
                                                          const ConflictResolutionChoice& choice) {
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    std::unique_ptr<StorageProvider> provider;
    if (project->storage_connection_id) {
        if (auto made = container.create_provider(*project->storage_connection_id)) provider = std::move(*made);
    }
    return resolve_conflict(container, project_id, relative_path, choice, provider.get());
}

}  // namespace quillset
