#include "core/service/context_service.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/remote_version.hpp"
#include "core/domain/stale_change.hpp"
#include "core/domain/validation.hpp"
#include "core/platform/context_file_reader.hpp"
#include "core/platform/context_presets.hpp"
#include "core/platform/file_manager.hpp"
#include "core/platform/file_writer.hpp"
#include "core/platform/planned_write.hpp"
#include "core/platform/project_paths.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/context/context_index.hpp"
#include "core/service/context_copy.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/project_lookup.hpp"
#include "core/storage/repository/context_resource_repo.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "core/sync/local_scan.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

// Housekeeping of a scan: queued changes that no longer stand against what the
// scan found are dropped, so nothing stays pending for a file that holds its
// base. A failed read or delete leaves the rows for the next sync to settle.
void drop_stale_changes(sqlite::Connection& connection, std::string_view project_id,
                        const std::vector<ScannedResource>& found) {
    auto pending = PendingQueueRepository::list_for_project(connection, project_id);
    if (!pending || pending->empty()) return;
    auto states = FileStateRepository::list_for_project(connection, project_id);
    if (!states) return;
    std::map<std::string_view, const PendingChange*> latest;  // rows come oldest first
    for (const PendingChange& change : *pending) latest[change.relative_path] = &change;
    std::map<std::string_view, const FileState*> state_of;
    for (const FileState& state : *states) state_of[state.relative_path] = &state;
    for (const ScannedResource& resource : found) {
        const auto change = latest.find(resource.relative_path);
        if (change == latest.end()) continue;
        const auto state = state_of.find(resource.relative_path);
        const std::optional<std::string> base = state == state_of.end() ? std::nullopt : state->second->base_hash;
        if (is_stale_change(*change->second, base, resource.content_hash)) {
            (void)PendingQueueRepository::delete_for_path(connection, project_id, resource.relative_path);
        }
    }
}

bool status_readable(const fs::path& path, struct stat& info) { return ::stat(path.c_str(), &info) == 0; }

bool status_readable(const fs::path& path) {
    struct stat info {};
    return status_readable(path, info);
}

bool is_folder(const fs::path& path) {
    struct stat info {};
    return status_readable(path, info) && S_ISDIR(info.st_mode);
}

// The canonical form of an existing path (links and ".." resolved), or the system's cause.
std::expected<fs::path, std::string> canonical_path(const fs::path& path) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::unexpected(last_system_error().message());
    return fs::path(resolved.get());
}

// The kind the sync run and the manifest give a path: its own text read as a
// kind name, so an ordinary file name is a custom kind.
ContextResourceType resource_type_of(std::string_view normalized_path) {
    auto parsed = ContextResourceType::parse(normalized_path);
    return parsed ? std::move(*parsed) : ContextResourceType::file();
}

bool lists_path(const std::vector<TrackedContext>& tracked, std::string_view path) {
    return std::ranges::any_of(tracked, [&](const TrackedContext& row) { return row.relative_path == path; });
}

// The first steps of every project operation on a connection whose lock the
// caller holds: the project, which must have a local folder.
Result<std::pair<Project, fs::path>> local_project(sqlite::Connection& connection, std::string_view project_id,
                                                   std::string_view cloud_only_refusal) {
    auto project = find_project(connection, project_id);
    if (!project) return fail(std::move(project.error()));
    if (!project->local_path) return fail(AppError::validation(std::string(cloud_only_refusal)));
    fs::path folder(*project->local_path);
    return std::pair{std::move(*project), std::move(folder)};
}

// The scan result of a project without a folder: its stored rows, each
// classified by its path as a scan of a folder would (the rows keep the kind
// the manifest gave them).
ContextScanResult scan_result_from_rows(const std::vector<ContextResource>& rows) {
    ContextScanResult result;
    for (const ContextResource& row : rows) {
        ScannedResource resource;
        resource.relative_path = row.relative_path;
        resource.resource_type = resource_type_for_path(row.relative_path);
        resource.content_hash = row.content_hash.value_or("");
        resource.size_bytes = static_cast<std::uint64_t>(std::max<std::int64_t>(row.size_bytes.value_or(0), 0));
        result.total_bytes += resource.size_bytes;
        result.resources.push_back(std::move(resource));
    }
    result.total_files = result.resources.size();
    return result;
}

AppError not_as_opened(std::string_view path, bool removed) {
    return AppError::conflict(fmt::format("'{}' was {} on disk since it was opened; it was not saved", path,
                                          removed ? "removed" : "changed"));
}

// Whether the file still holds the bytes its reader saw: a file another program
// changed or removed meanwhile is not written over unasked.
Result<void> unchanged_on_disk(const fs::path& root, const std::string& path, const std::string& expected_hash) {
    auto target = resolve_safe_project_path(root, path);
    if (!target) return fail(std::move(target.error()));
    // Only a regular file is read: a named pipe or a device at the path would
    // hold the save until something else opened it.
    auto current = hash_regular_file_sha256(AT_FDCWD, target->native(), *target);
    if (!current) {
        if (current.error().code != ErrorCode::ValidationError) return fail(std::move(current.error()));
        return fail(AppError::validation(fmt::format("'{}' is not a regular file; it was not saved", path)));
    }
    if (*current == expected_hash) return {};
    return fail(not_as_opened(path, !*current));
}

// What a save put on disk.
struct Saved {
    ContextFileContent file;
    // The answer when the file it replaced, changed since it was opened,
    // could not be put back once the save's bytes were in: where it is kept.
    std::optional<std::string> kept_aside_answer;
};

Result<Saved> saved(Result<ContextFileContent> file, std::optional<std::string> kept_aside_answer = std::nullopt) {
    if (!file) return fail(std::move(file.error()));
    return Saved{std::move(*file), std::move(kept_aside_answer)};
}

constexpr std::string_view kSavedText = "the saved text";

// The editor's save over the file it opened. The check answers at once what
// is no longer that file; the write then puts the new bytes in only over the
// file as it was opened, so another writer landing between the two (a sync,
// a restore, another program) is never written over either.
Result<Saved> save_over_opened(const fs::path& root, const std::string& path, std::string_view content,
                               const std::string& expected_hash, const SaveHooks& hooks) {
    if (auto unchanged = unchanged_on_disk(root, path, expected_hash); !unchanged) return fail(std::move(unchanged.error()));
    if (hooks.between_check_and_write) hooks.between_check_and_write();
    auto written = write_file_as_planned(root, path, content, expected_hash, LinkAtPath::Follow,
                                         hooks.write_operations ? *hooks.write_operations : FileOperations::system());
    if (!written) return fail(std::move(written.error()));
    std::optional<std::string> kept;
    if (written->kept_aside) kept = kept_aside_message(fmt::format("'{}'", path), *written, kSavedText);
    if (!written->written) {
        // Changed again while the other writer's file was put back: neither is lost, and nothing was saved.
        if (kept) return fail(AppError::conflict(std::move(*kept)));
        auto now = unchanged_on_disk(root, path, expected_hash);
        return fail(now ? not_as_opened(path, false) : std::move(now.error()));
    }
    return saved(read_context_file_checked(root, path, hooks.between_read_back_check_and_read), std::move(kept));
}

// The rows of a saved file: its resource (metadata cleared), one tracked row,
// and its state, whose base an existing one keeps.
Result<void> record_saved(sqlite::Connection& connection, std::string_view project_id, const std::string& path,
                          const ContextFileContent& file, const Clock& clock) {
    auto resource = ContextResource::create(project_id, path, resource_type_of(path), file.content_hash,
                                            static_cast<std::int64_t>(file.size_bytes), std::nullopt, clock);
    if (!resource) return fail(std::move(resource.error()));
    (void)ContextResourceRepository::upsert(connection, *resource);

    if (auto tracked = TrackedContextRepository::list_for_project(connection, project_id);
        tracked && !lists_path(*tracked, path)) {
        auto row = TrackedContext::create(project_id, path, clock);
        if (!row) return fail(std::move(row.error()));
        (void)TrackedContextRepository::insert(connection, *row);
    }

    // A stored state keeps its base: only the local side changed.
    auto existing = FileStateRepository::find(connection, project_id, path);
    if (!existing) return {};
    if (*existing) {
        FileState state = std::move(**existing);
        state.current_local_hash = file.content_hash;
        state.updated_at = clock.now();
        (void)FileStateRepository::upsert(connection, state);
        return {};
    }
    auto state = FileState::create(project_id, path, file.content_hash, std::nullopt, std::nullopt, std::nullopt, clock);
    if (!state) return fail(std::move(state.error()));
    (void)FileStateRepository::upsert(connection, *state);
    return {};
}

}  // namespace

Result<fs::path> ContextService::validate_context_path(std::string_view project_path, std::string_view relative_path) {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    const fs::path root_path(project_path);
    if (!status_readable(root_path)) {
        return fail(AppError::validation(fmt::format("Project root does not exist: {}", project_path)));
    }
    auto root = canonical_path(root_path);
    if (!root) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to canonicalize project root {}: {}", project_path, root.error()));
    }
    fs::path candidate = *root / *normalized;
    if (auto inside = resolve_safe_project_path(*root, candidate.native()); !inside) {
        return fail(std::move(inside.error()));
    }
    if (is_ignored_path(*normalized)) {
        return fail(AppError::validation(
            fmt::format("Path '{}' resides in a build or dependency directory", *normalized)));
    }
    return candidate;
}

Result<ContextFileContent> ContextService::read_context_file(std::string_view project_path,
                                                             std::string_view relative_path) {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    if (auto valid = validate_context_path(project_path, *normalized); !valid) return fail(std::move(valid.error()));
    return read_context_file_checked(fs::path(project_path), *normalized);
}

Result<void> ContextService::reveal_in_file_manager(std::string_view project_path,
                                                    std::optional<std::string_view> relative_path,
                                                    Launcher& launcher) {
    fs::path target(project_path);
    if (!status_readable(target)) {
        return fail(AppError::validation(fmt::format("Project directory does not exist: {}", project_path)));
    }
    if (relative_path) {
        auto normalized = normalize_relative_path(*relative_path);
        if (!normalized) return fail(std::move(normalized.error()));
        target /= *normalized;
    }
    return reveal_path_in_explorer(target, launcher);
}

Result<std::vector<ContextPreset>> ContextService::detect_context_presets(std::string_view project_path) {
    const fs::path root(project_path);
    if (!is_folder(root)) {
        return fail(AppError::validation(fmt::format("Invalid project directory: {}", project_path)));
    }
    return detect_context_presets_in_root(root);
}

Result<void> ContextService::write_project_context_file(DatabaseHandle& db, std::string_view project_id,
                                                        std::string_view relative_path, std::string_view content,
                                                        const std::optional<std::string>& expected_hash,
                                                        const Clock& clock, const SaveHooks& hooks) {
    if (expected_hash) {
        if (auto valid = validate_content_hash(*expected_hash, "expectedContentHash"); !valid) return valid;
    }
    // Held through the disk check and the write, so no copy, delete or other
    // save of this program lands between them; the check never blocks.
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    auto project = local_project(connection, project_id,
                                 "Cannot write context file for cloud-only project without local path");
    if (!project) return fail(std::move(project.error()));
    const fs::path& root = project->second;
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    auto written = expected_hash ? save_over_opened(root, *normalized, content, *expected_hash, hooks)
                                 : saved(write_file_atomic(root, *normalized, content));
    if (!written) return fail(std::move(written.error()));
    if (auto recorded = record_saved(connection, project_id, *normalized, written->file, clock); !recorded) {
        return recorded;
    }
    // Saved all the same: the user learns where the other writer's bytes are.
    if (written->kept_aside_answer) return fail(AppError::conflict(std::move(*written->kept_aside_answer)));
    return {};
}

Result<void> ContextService::delete_project_context_file(DatabaseHandle& db, std::string_view project_id,
                                                         std::string_view relative_path, const Clock& clock) {
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    auto project = local_project(connection, project_id,
                                 "Cannot delete file for cloud-only workspace without local folder");
    if (!project) return fail(std::move(project.error()));
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    if (auto deleted = delete_file_safe(project->second, *normalized); !deleted) {
        return fail(std::move(deleted.error()));
    }
    if (auto removed = ContextResourceRepository::remove(connection, project_id, *normalized); !removed) {
        return fail(std::move(removed.error()));
    }
    if (auto found = FileStateRepository::find(connection, project_id, *normalized); found && *found) {
        FileState state = std::move(**found);
        state.current_local_hash.reset();
        state.updated_at = clock.now();
        (void)FileStateRepository::upsert(connection, state);
    }
    auto change = PendingChange::create(project_id, *normalized, ChangeType::Delete, std::nullopt, clock);
    if (!change) return fail(std::move(change.error()));
    (void)PendingQueueRepository::insert(connection, *change);
    return {};
}

Result<ContextInsight> ContextService::get_project_context_insight(DatabaseHandle& db, std::string_view project_id,
                                                                   std::string_view relative_path) {
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    auto project = local_project(connection, project_id,
                                 "Cannot get insight for cloud-only project without local files");
    if (!project) return fail(std::move(project.error()));
    auto path = validate_context_path(*project->first.local_path, relative_path);
    if (!path) return fail(std::move(path.error()));
    auto text = read_whole_utf8_file(*path);
    if (!text) {
        return fail(ErrorCode::IoError, fmt::format("Failed to read context file for insight: {}", text.error()));
    }
    auto tracked = TrackedContextRepository::list_for_project(connection, project_id);
    if (!tracked) return fail(std::move(tracked.error()));
    std::vector<std::string> available;
    available.reserve(tracked->size());
    for (TrackedContext& row : *tracked) available.push_back(std::move(row.relative_path));
    return analyze_context_insight(relative_path, *text, available);
}

Result<CopyResourceResult> ContextService::copy_context_resource(DatabaseHandle& db, std::string_view project_id,
                                                                 std::optional<std::string_view> source_relative_path,
                                                                 std::string_view destination_relative_path,
                                                                 std::optional<std::string_view> content, CopyMode mode,
                                                                 const Clock& clock) {
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    auto project = find_project(connection, project_id);
    if (!project) return fail(std::move(project.error()));
    fs::path root = project->local_path ? fs::path(*project->local_path) : fs::path(".");
    if (!project->local_path) {
        if (!unicode::trim(destination_relative_path).starts_with('/')) {
            return fail(AppError::validation(
                "Cannot copy context file using a relative path for a cloud-only project. Please specify an "
                "absolute destination path or browse to a local folder."));
        }
        if (!content) {
            return fail(AppError::validation("Cannot copy context file for cloud-only project without file content"));
        }
    }
    return copy_context_resource_to_destination(connection, project_id, root, source_relative_path,
                                                destination_relative_path, content, mode, clock);
}

std::optional<bool> metadata_has_preview_flag(const std::optional<std::string>& metadata) {
    if (!metadata) return std::nullopt;
    return metadata->find(R"("preview":true)") != std::string::npos ||
           metadata->find(R"("preview": true)") != std::string::npos;
}

ContextFileContent remote_context_file_content(std::string_view normalized_path, std::string_view bytes) {
    ContextFileContent content;
    content.relative_path = std::string(normalized_path);
    content.is_binary = looks_binary(bytes);
    if (!content.is_binary) content.content = unicode::decode_lossy(bytes);
    // Counted and classified as the same file read from a folder would be.
    content.line_count = count_text_lines(content.content);
    content.char_count = unicode::count_scalars(content.content);
    content.size_bytes = bytes.size();
    content.content_hash = hash_bytes_sha256(bytes);
    content.resource_type = resource_type_for_path(normalized_path);
    return content;
}

Result<ContextFileContent> ContextService::read_project_context_file_once(StorageProvider* provider,
                                                                          DatabaseHandle& db,
                                                                          std::string_view project_id,
                                                                          std::string_view relative_path) {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    bool preview = false;
    std::optional<std::string> local_folder;
    std::string key;
    {
        auto lock = db.lock();
        auto project = find_project(lock.connection(), project_id);
        if (!project) return fail(std::move(project.error()));
        if (project->remote_ingest_policy == RemoteIngestPolicy::AppPreviewOnly) {
            preview = true;
        } else if (auto row = ContextResourceRepository::find(lock.connection(), project_id, *normalized);
                   row && *row) {
            preview = metadata_has_preview_flag((*row)->metadata_json).value_or(false);
        }
        local_folder = project->local_path;
        key = project_key(*project);
    }

    auto read_remote = [&]() -> Result<ContextFileContent> {
        if (auto connected = provider->connect(); !connected) return fail(std::move(connected.error()));
        auto bytes = provider->read_resource(key, *normalized);
        if (!bytes) return fail(std::move(bytes.error()));
        return remote_context_file_content(*normalized, *bytes);
    };
    // In app preview the store holds the text the user sees; the disk is the fallback.
    if (preview && provider) {
        if (auto remote = read_remote()) return remote;
    }
    if (local_folder) {
        struct stat info {};
        if (status_readable(fs::path(*local_folder) / *normalized, info) && S_ISREG(info.st_mode)) {
            return read_context_file(*local_folder, *normalized);
        }
    }
    if (provider) return read_remote();
    return fail(ErrorCode::NotFound,
                fmt::format("Context file '{}' could not be found locally or on remote", *normalized));
}

Result<ContextFileContent> ContextService::read_project_context_file(const CoreServiceContainer& container,
                                                                     std::string_view project_id,
                                                                     std::string_view relative_path) {
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));

    std::optional<StorageConnection> connection;
    if (project->storage_connection_id) {
        if (auto own = container.get_storage_connection(*project->storage_connection_id); own && own->is_active) {
            connection = std::move(*own);
        }
    }
    if (!connection) {
        auto active = container.get_active_storage_connection();
        if (!active) return fail(std::move(active.error()));
        connection = std::move(*active);
    }
    std::unique_ptr<StorageProvider> provider;
    if (connection) {
        if (auto created = container.create_provider(connection->id)) provider = std::move(*created);
    }

    auto first = read_project_context_file_once(provider.get(), container.db(), project_id, relative_path);
    if (first) return first;
    const AppError& error = first.error();
    const bool may_be_sign_in = error.message.find("token") != std::string::npos ||
                                error.message.find("authentication") != std::string::npos ||
                                error.code == ErrorCode::SecurityViolation || error.code == ErrorCode::ProviderError;
    if (!may_be_sign_in) return first;

    // Always the active connection, even when the first attempt used the project's own.
    auto active = container.get_active_storage_connection();
    if (!active || !*active) return first;
    auto retry_provider = container.create_provider((*active)->id);
    if (!retry_provider) return first;
    return read_project_context_file_once(retry_provider->get(), container.db(), project_id, relative_path);
}

AppError ContextService::stale_remote_version_error(std::string_view path, std::string_view expected,
                                                   const std::optional<std::string>& actual) {
    return quillset::stale_remote_version_error(path, expected, actual);
}

Result<ContextScanResult> ContextService::scan_path_context(std::string_view path,
                                                            const std::optional<ContextSelection>& selection) {
    const fs::path folder(path);
    if (!is_folder(folder)) {
        return fail(AppError::validation(fmt::format("Path does not exist or is not a directory: {}", path)));
    }
    return scan_local_context(folder, selection.value_or(default_context_patterns()));
}

Result<ContextScanResult> ContextService::scan_project_context(DatabaseHandle& db, std::string_view project_id,
                                                               const std::optional<ContextSelection>& selection,
                                                               const Clock& clock) {
    std::string local_path;
    HashMemory memory;
    {
        auto lock = db.lock();
        auto project = find_project(lock.connection(), project_id);
        if (!project) return fail(std::move(project.error()));
        if (!project->local_path) {
            auto rows = ContextResourceRepository::list_for_project(lock.connection(), project_id);
            if (!rows) return fail(std::move(rows.error()));
            return scan_result_from_rows(*rows);
        }
        local_path = *project->local_path;
        // Without fingerprints every file is read; nothing else is lost.
        if (auto known = FileStateRepository::list_fingerprints(lock.connection(), project_id)) {
            memory.known = std::move(*known);
        }
    }

    // The folder is walked, read and hashed without the lock: a large project
    // would otherwise hold every other database user for the whole scan.
    auto result =
        scan_local_context(fs::path(local_path), selection.value_or(default_context_patterns()),
                           ScanOptions{.memory = &memory, .resources_only = false});
    if (!result) return fail(std::move(result.error()));

    {
        auto lock = db.lock();
        drop_stale_changes(lock.connection(), project_id, result->resources);
    }
    if (auto enrolled = enrol_scanned_resources(db, project_id, *result, memory.learned, clock); !enrolled) {
        return fail(std::move(enrolled.error()));
    }
    return result;
}

Result<void> ContextService::untrack_context_path(DatabaseHandle& db, std::string_view project_id,
                                                  std::string_view relative_path) {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    auto lock = db.lock();
    sqlite::Connection& connection = lock.connection();
    (void)TrackedContextRepository::remove(connection, project_id, *normalized);
    if (auto removed = ContextResourceRepository::remove(connection, project_id, *normalized); !removed) {
        return fail(std::move(removed.error()));
    }
    if (auto removed = FileStateRepository::remove(connection, project_id, *normalized); !removed) {
        return fail(std::move(removed.error()));
    }
    return {};
}

}  // namespace quillset
