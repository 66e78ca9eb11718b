#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/context_file.hpp"
#include "core/domain/cross_context.hpp"
#include "core/domain/insight.hpp"
#include "core/domain/presets.hpp"
#include "core/platform/file_writer.hpp"
#include "core/platform/launcher.hpp"
#include "core/storage/db.hpp"
#include "core/sync/scan_records.hpp"

namespace quillset {

class CoreServiceContainer;
class StorageProvider;

// Where tests stop a save that expects the bytes it opened: after its disk
// check, before its write; and once the read-back of what it wrote found a
// regular file there, before it reads it. `write_operations`, when given,
// makes the swaps of its write (a test stages one that fails).
struct SaveHooks {
    std::function<void()> between_check_and_write;
    std::function<void()> between_read_back_check_and_read;
    const FileOperations* write_operations = nullptr;
};

// Single context files of a project and the project's context index. Holds no
// state. Folder operations take a folder path and never touch the database.
// Project operations take the database and hold its lock from the project
// lookup to their last step, file work included, except the index scan, which
// reads the folder without it; all but the index scan refuse a cloud-only
// workspace (no local folder).
struct ContextService {
    // The canonical root joined with the normalized path, after proving the
    // path stays inside the root (also through links) and is not a build or
    // dependency path. The normalizer runs before the root is looked at.
    static Result<std::filesystem::path> validate_context_path(std::string_view project_path,
                                                               std::string_view relative_path);
    // The path check above, then the checked reader on the folder as passed.
    static Result<ContextFileContent> read_context_file(std::string_view project_path,
                                                        std::string_view relative_path);
    // Shows the folder, or the file inside it, in the file manager.
    static Result<void> reveal_in_file_manager(std::string_view project_path,
                                               std::optional<std::string_view> relative_path,
                                               Launcher& launcher = desktop_launcher());
    // "VALIDATION_ERROR" "Invalid project directory: <path>" unless a folder.
    static Result<std::vector<ContextPreset>> detect_context_presets(std::string_view project_path);

    // Writes the file and records it: its resource row (metadata cleared), one
    // tracked row for the path, and its file state. An existing state keeps its
    // synchronized base, remote version and provider metadata and takes only
    // the new local hash: an edit in the application is an ordinary local
    // change, never a conflict. With `expected_hash`, a file on disk whose bytes
    // no longer hash to it (changed or removed by another writer since the
    // caller read it, also between the check and the write) is left alone:
    // "CONFLICT_ERROR", nothing written; anything but a regular file is
    // refused at once. Where another writer's file landed in the very moment
    // of the write and could not be put back, the text is saved and recorded
    // all the same, and the "CONFLICT_ERROR" names where that file was kept.
    static Result<void> write_project_context_file(DatabaseHandle& db, std::string_view project_id,
                                                   std::string_view relative_path, std::string_view content,
                                                   const std::optional<std::string>& expected_hash = std::nullopt,
                                                   const Clock& clock = SystemClock::instance(),
                                                   const SaveHooks& hooks = {});
    // Deletes the file from disk, then its resource row; clears the state's
    // local hash and queues one pending delete (also beside queued rows).
    static Result<void> delete_project_context_file(DatabaseHandle& db, std::string_view project_id,
                                                    std::string_view relative_path,
                                                    const Clock& clock = SystemClock::instance());
    // The insight of the whole file, related to the project's tracked paths.
    static Result<ContextInsight> get_project_context_insight(DatabaseHandle& db, std::string_view project_id,
                                                              std::string_view relative_path);

    // Copies a project file or a snippet to a path of the project or to an
    // absolute path ("/..."), as `copy_context_resource_to_destination` does,
    // under the lock. A cloud-only workspace takes only an absolute
    // destination with content, written relative to ".".
    static Result<CopyResourceResult> copy_context_resource(DatabaseHandle& db, std::string_view project_id,
                                                            std::optional<std::string_view> source_relative_path,
                                                            std::string_view destination_relative_path,
                                                            std::optional<std::string_view> content, CopyMode mode,
                                                            const Clock& clock = SystemClock::instance());

    // One context file of a project wherever it is: from the folder when it
    // is there, else from the project's store; a file in app-preview mode is
    // asked of the store first. A failure that looks like a refused sign-in
    // is tried once more at once, through a provider built from the active
    // connection. Blocks on the provider; the database lock is never held
    // across a provider call.
    static Result<ContextFileContent> read_project_context_file(const CoreServiceContainer& container,
                                                                std::string_view project_id,
                                                                std::string_view relative_path);
    // One attempt of the read above, with the given provider (not yet
    // connected) or none.
    static Result<ContextFileContent> read_project_context_file_once(StorageProvider* provider, DatabaseHandle& db,
                                                                     std::string_view project_id,
                                                                     std::string_view relative_path);

    // The conflict a provider raises when the remote revision no longer
    // matches the expected one; `actual` is written None or Some("...").
    static AppError stale_remote_version_error(std::string_view path, std::string_view expected,
                                               const std::optional<std::string>& actual);

    // `scan_local_context` of a folder, with the default selection when none is given.
    static Result<ContextScanResult> scan_path_context(std::string_view path,
                                                       const std::optional<ContextSelection>& selection);
    // Brings the index in line with the project folder: every scanned file gets
    // an active resource row (metadata cleared) and an active tracked row; rows
    // of paths no longer found are deleted (file states stay). The lock is
    // taken to look the project up and again to write the index in one
    // transaction, never while the folder is read. A cloud-only project
    // answers its stored rows as a scan result and writes nothing.
    static Result<ContextScanResult> scan_project_context(DatabaseHandle& db, std::string_view project_id,
                                                          const std::optional<ContextSelection>& selection,
                                                          const Clock& clock = SystemClock::instance());
    // Forgets a path: its tracked rows, resource row and file state. The
    // project is not looked up; a path without rows is no error.
    static Result<void> untrack_context_path(DatabaseHandle& db, std::string_view project_id,
                                             std::string_view relative_path);
};

// Whether a resource's metadata marks it as app preview: a text search for
// "preview":true or "preview": true, no JSON reading. None without metadata.
std::optional<bool> metadata_has_preview_flag(const std::optional<std::string>& metadata);

// A context file as the store holds it: no canonical path, no counts, never
// oversized; binary bytes give empty content, other bytes are decoded with
// U+FFFD for what is not UTF-8.
ContextFileContent remote_context_file_content(std::string_view normalized_path, std::string_view bytes);

}  // namespace quillset
