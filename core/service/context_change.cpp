#include "core/service/context_change.hpp"

#include <string>
#include <system_error>
#include <vector>

#include "core/common/hashing.hpp"
#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/domain/change_evaluation.hpp"
#include "core/domain/context.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/secret_files.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/platform/context_presets.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kContextChangeLogTarget = "quillset_core::context";

// Keeps the tracking rows of an existing tracked file current; failures only
// leave them stale, so they are ignored.
void refresh_tracking_rows(sqlite::Connection& connection, std::string_view project_id, const std::string& path,
                           const fs::path& file, const std::vector<TrackedContext>& tracked, const Clock& clock) {
    bool known = false;
    for (const TrackedContext& context : tracked) known = known || context.relative_path == path;
    if (!known) {
        if (auto context = TrackedContext::create(project_id, path, clock)) {
            (void)TrackedContextRepository::insert(connection, *context);
        }
    }
    std::optional<std::string> hash;
    if (auto digest = hash_file_sha256(file)) hash = std::move(*digest);
    std::optional<std::int64_t> size;
    std::error_code error;
    if (const auto bytes = fs::file_size(file, error); !error) size = static_cast<std::int64_t>(bytes);
    if (auto resource = ContextResource::create(project_id, path, ContextResourceType::file(), std::move(hash), size,
                                                std::nullopt, clock)) {
        (void)ContextResourceRepository::upsert(connection, *resource);
    }
}

}  // namespace

Result<std::optional<PendingChange>> process_context_file_change(sqlite::Connection& connection,
                                                                 std::string_view project_id,
                                                                 const fs::path& project_root,
                                                                 std::string_view relative_path, const Clock& clock) {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    const std::string& path = *normalized;
    if (is_potential_secret_file(path) != SecretFileMatch::NoMatch || is_ignored_path(path)) return std::nullopt;

    std::vector<TrackedContext> tracked;
    if (auto rows = TrackedContextRepository::list_for_project(connection, project_id)) tracked = std::move(*rows);
    std::vector<std::string> patterns;
    for (const TrackedContext& context : tracked) {
        if (context.is_active) patterns.push_back(context.relative_path);
    }
    std::vector<ContextPreset> presets;
    if (auto detected = detect_context_presets_in_root(project_root)) presets = std::move(*detected);
    if (!is_tracked_context_path(path, patterns, presets)) {
        log_debug(kContextChangeLogTarget, "Ignoring change for untracked context path: {}", path);
        return std::nullopt;
    }

    const fs::path file = project_root / path;
    std::error_code error;
    if (fs::exists(file, error)) {
        if (fs::is_symlink(fs::symlink_status(file, error))) {
            log_warn(kContextChangeLogTarget, "Skipping symlinked context path: {}", shown(file));
            return std::nullopt;
        }
        const fs::path canonical_root = fs::canonical(project_root, error);
        if (error) return fail(ErrorCode::IoError, error.message());
        const fs::path canonical_file = fs::canonical(file, error);
        if (error) return fail(ErrorCode::IoError, error.message());
        if (!is_path_within(canonical_file, canonical_root)) {
            return fail(ErrorCode::SecurityViolation, "Path escapes project root: " + path);
        }
        if (is_plain_file(file)) refresh_tracking_rows(connection, project_id, path, file, tracked, clock);
    }

    auto state = FileStateRepository::find(connection, project_id, path);
    if (!state) return fail(std::move(state.error()));
    const std::optional<std::string> base = *state ? (*state)->base_hash : std::nullopt;

    // Looked at again: the file may have changed since the checks above.
    if (!is_plain_file(file)) {
        if (!*state || (!(*state)->current_local_hash && !(*state)->base_hash)) return std::nullopt;
        auto queued = enqueue_pending_change(connection, project_id, path, ChangeType::Delete, std::nullopt, base, clock);
        if (!queued) return fail(std::move(queued.error()));
        FileState updated = std::move(**state);
        updated.current_local_hash.reset();
        updated.updated_at = clock.now();
        if (auto stored = FileStateRepository::upsert(connection, updated); !stored) return fail(std::move(stored.error()));
        return queued;
    }

    auto hash = hash_file_sha256(file);
    if (!hash) return fail(std::move(hash.error()));
    if (*state && (*state)->current_local_hash == *hash) {
        log_debug(kContextChangeLogTarget, "Discarding no-op file event for {} (hash matches)", path);
        return std::nullopt;
    }
    const ChangeType type = *state && (*state)->current_local_hash ? ChangeType::Modify : ChangeType::Create;
    auto queued = enqueue_pending_change(connection, project_id, path, type, *hash, base, clock);
    if (!queued) return fail(std::move(queued.error()));
    FileState updated;
    if (*state) {
        updated = std::move(**state);
        updated.current_local_hash = *hash;
        updated.updated_at = clock.now();
    } else {
        auto created = FileState::create(project_id, path, *hash, std::nullopt, std::nullopt, std::nullopt, clock);
        if (!created) return fail(std::move(created.error()));
        updated = std::move(*created);
    }
    if (auto stored = FileStateRepository::upsert(connection, updated); !stored) return fail(std::move(stored.error()));
    return queued;
}

}  // namespace quillset
