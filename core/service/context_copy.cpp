#include "core/service/context_copy.hpp"

#include <algorithm>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/json/writer.hpp"
#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/path_rules.hpp"
#include "core/domain/secret_files.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/platform/context_file_reader.hpp"
#include "core/platform/file_writer.hpp"
#include "core/platform/project_paths.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kContextCopyLogTarget = "quillset_core::context_copy";

bool is_secret_path(std::string_view path) { return is_potential_secret_file(path) != SecretFileMatch::NoMatch; }

bool entry_exists(const fs::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

AppError oversized_source_error(std::string_view source) {
    return AppError::validation(fmt::format("Source file '{}' is larger than {} bytes and cannot be copied", source,
                                            kContextFileReadLimit));
}

AppError unreadable_append_target_error(std::string_view label) {
    return AppError::validation(
        fmt::format("Cannot append to '{}': its current content cannot be read as text", label));
}

// Where a single-file copy writes: a folder and a path relative to it.
struct Destination {
    fs::path base;
    std::string file;
    std::string label;
    bool inside_project = true;
};

Result<Destination> resolve_destination(const fs::path& project_root, std::string_view trimmed) {
    if (!trimmed.starts_with('/')) {
        if (auto safe = resolve_safe_project_path(project_root, trimmed); !safe) return fail(std::move(safe.error()));
        auto normalized = normalize_relative_path(trimmed);
        if (!normalized) return fail(std::move(normalized.error()));
        return Destination{project_root, *normalized, *normalized, true};
    }
    // A trailing "/" names the same entry, as it does for the system's calls.
    std::string_view text = trimmed;
    while (text.size() > 1 && text.ends_with('/')) text.remove_suffix(1);
    const fs::path absolute(text);
    if (absolute.relative_path().empty()) {
        return fail(AppError::validation("Destination path must have a valid parent directory"));
    }
    const std::string name = absolute.filename().native();
    if (name.empty() || name == "." || name == "..") {
        return fail(AppError::validation("Destination path must contain a file name"));
    }
    return Destination{absolute.parent_path(), name, std::string(trimmed), false};
}

// The destination's whole current text. Inside the project the checked
// reader decides (a binary file keeps its refusal); outside it, text that
// cannot be read is empty. `complete` is false when that text is not the
// whole file: oversized, unreadable or not UTF-8.
struct ExistingText {
    std::string text;
    bool complete = true;
};

Result<ExistingText> read_existing_text(const fs::path& project_root, const Destination& destination,
                                        const fs::path& path) {
    if (destination.inside_project) {
        auto read = read_context_file_checked(project_root, destination.label);
        if (!read) return fail(std::move(read.error()));
        return ExistingText{std::move(read->content), !read->is_oversized};
    }
    auto text = read_whole_utf8_file(path);
    if (!text) return ExistingText{{}, false};
    return ExistingText{std::move(*text), true};
}

// Gives a written file of a project its new local hash; a stored state keeps
// its synchronized base, so the copy is an ordinary local change.
Result<void> record_written_file(sqlite::Connection& connection, std::string_view project_id, const std::string& path,
                                 const std::string& content_hash, const Clock& clock) {
    auto found = FileStateRepository::find(connection, project_id, path);
    if (!found) return fail(std::move(found.error()));
    if (*found) {
        FileState state = std::move(**found);
        state.current_local_hash = content_hash;
        state.updated_at = clock.now();
        return FileStateRepository::upsert(connection, state);
    }
    auto state = FileState::create(project_id, path, content_hash, std::nullopt, std::nullopt, std::nullopt, clock);
    if (!state) return fail(std::move(state.error()));
    return FileStateRepository::upsert(connection, *state);
}

// One tracked row for the path; a failed insert is not an error.
Result<void> ensure_tracked(sqlite::Connection& connection, std::string_view project_id, const std::string& path,
                            const Clock& clock) {
    auto tracked = TrackedContextRepository::list_for_project(connection, project_id);
    if (!tracked) return fail(std::move(tracked.error()));
    if (std::ranges::any_of(*tracked, [&](const TrackedContext& row) { return row.relative_path == path; })) return {};
    auto row = TrackedContext::create(project_id, path, clock);
    if (!row) return fail(std::move(row.error()));
    (void)TrackedContextRepository::insert(connection, *row);
    return {};
}

// The history line goes on the caller's locked connection; only building it can fail.
Result<void> record_copy_activity(sqlite::Connection& connection, std::string_view project_id,
                                  std::string_view summary, std::string details, const Clock& clock) {
    auto activity = SyncActivity::create(project_id, SyncActivityStatus::Success, summary, std::move(details), clock);
    if (!activity) return fail(std::move(activity.error()));
    (void)SyncActivityRepository::insert(connection, *activity);
    return {};
}

std::string finish_details(json::Writer&& writer) { return std::move(writer).finish().value_or("{}"); }

void write_texts(json::Writer& writer, std::string_view key, const std::vector<std::string>& texts) {
    writer.key(key);
    writer.begin_array();
    for (const std::string& text : texts) writer.string(text);
    writer.end_array();
}

Result<void> walk_folder(const fs::path& root, const fs::path& folder, std::vector<fs::path>& files) {
    UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        return fail(ErrorCode::IoError,
                    fmt::format("Failed to read directory '{}': {}", shown(folder), last_system_error().message()));
    }
    std::vector<std::string> names;
    if (!for_each_folder_entry(fd.get(), [&](std::string_view name, unsigned char) { names.emplace_back(name); })) {
        return fail(ErrorCode::IoError, fmt::format("Failed to read directory entry: {}", last_system_error().message()));
    }
    fd.reset();
    for (const std::string& name : names) {
        const fs::path entry = folder / name;
        struct stat info {};
        if (::lstat(entry.c_str(), &info) != 0) continue;  // gone since the listing
        if (S_ISLNK(info.st_mode)) continue;
        if (!is_path_within(entry, root)) continue;
        const std::string relative = unicode::decode_lossy(entry.lexically_relative(root).native());
        if (is_secret_path(relative) || is_ignored_path(relative)) continue;
        if (S_ISDIR(info.st_mode)) {
            if (auto walked = walk_folder(root, entry, files); !walked) return walked;
        } else if (S_ISREG(info.st_mode)) {
            files.push_back(entry);
        }
    }
    return {};
}

}  // namespace

Result<CopyResourceResult> copy_context_resource_to_destination(
    sqlite::Connection& connection, std::string_view project_id, const fs::path& project_root,
    std::optional<std::string_view> source_relative_path, std::string_view destination_relative_path,
    std::optional<std::string_view> snippet_content, CopyMode mode, const Clock& clock) {
    const std::string_view trimmed = unicode::trim(destination_relative_path);
    if (trimmed.empty()) return fail(AppError::validation("Destination relative path cannot be empty"));
    auto destination = resolve_destination(project_root, trimmed);
    if (!destination) return fail(std::move(destination.error()));
    const std::string& label = destination->label;
    if (is_secret_path(label)) {
        return fail(ErrorCode::SecurityViolation,
                    fmt::format("Cannot copy into secret or sensitive file path: '{}'", label));
    }
    if (is_ignored_path(label)) {
        return fail(ErrorCode::SecurityViolation,
                    fmt::format("Cannot copy into build or dependency artifact directory: '{}'", label));
    }

    std::optional<std::string> source_label;
    std::string content;
    if (source_relative_path && !unicode::trim(*source_relative_path).empty()) {
        auto normalized = normalize_relative_path(*source_relative_path);
        if (!normalized) return fail(std::move(normalized.error()));
        source_label = std::move(*normalized);
        if (snippet_content) {
            content = *snippet_content;
        } else {
            auto source = read_context_file_checked(project_root, *source_label);
            if (!source) return fail(std::move(source.error()));
            // The reader leaves a large file's content empty; copying that would empty the destination.
            if (source->is_oversized) return fail(oversized_source_error(*source_label));
            content = std::move(source->content);
        }
    } else if (snippet_content) {
        content = *snippet_content;
    } else {
        return fail(AppError::validation("Either source_relative_path or snippet_content must be provided"));
    }

    const fs::path path = destination->base / destination->file;
    if (is_plain_file(path) && mode != CopyMode::Overwrite) {
        auto existing = read_existing_text(project_root, *destination, path);
        if (!existing) return fail(std::move(existing.error()));
        if (mode == CopyMode::CreateNew) {
            return CopyResourceResult{.status = CopyStatus::CollisionDetected,
                                      .source_path = source_label,
                                      .destination_path = label,
                                      .created_file = std::nullopt,
                                      .existing_content = std::move(existing->text),
                                      .message = std::string(kCopyCollisionMessage)};
        }
        // Appending to part of a file would replace the rest of it.
        if (!existing->complete) return fail(unreadable_append_target_error(label));
        content = join_appended_content(existing->text, content);
    }

    // Folders are created only once the copy is known to write.
    if (!destination->inside_project) {
        std::error_code error;
        fs::create_directories(destination->base, error);
        if (error) {
            return fail(ErrorCode::IoError, fmt::format("Failed to create target directory '{}': {}",
                                                        shown(destination->base), error.message()));
        }
    }
    auto created = write_file_atomic(destination->base, destination->file, content);
    if (!created) return fail(std::move(created.error()));

    if (destination->inside_project) {
        if (auto recorded = record_written_file(connection, project_id, label, created->content_hash, clock);
            !recorded) {
            return fail(std::move(recorded.error()));
        }
        if (auto tracked = ensure_tracked(connection, project_id, label, clock); !tracked) {
            return fail(std::move(tracked.error()));
        }
    }

    json::Writer details;
    details.begin_object();
    details.key("bytesWritten");
    details.unsigned_integer(created->size_bytes);
    details.key("contentHash");
    details.string(created->content_hash);
    details.key("destinationPath");
    details.string(label);
    details.key("mode");
    details.string(copy_mode_activity_text(mode));
    details.key("sourcePath");
    if (source_label) {
        details.string(*source_label);
    } else {
        details.null();
    }
    details.end_object();
    if (auto recorded = record_copy_activity(connection, project_id, copy_resource_summary(source_label, label, mode),
                                             finish_details(std::move(details)), clock);
        !recorded) {
        return fail(std::move(recorded.error()));
    }

    return CopyResourceResult{.status = CopyStatus::Success,
                              .source_path = std::move(source_label),
                              .destination_path = label,
                              .created_file = std::move(*created),
                              .existing_content = std::nullopt,
                              .message = std::string(kCopySucceededMessage)};
}

Result<CopyFolderResult> copy_context_folder_across_projects(
    sqlite::Connection& connection, std::string_view source_project_id, const fs::path& source_root,
    std::string_view source_folder_relative_path, std::optional<std::string_view> target_project_id,
    const fs::path& target_root, std::optional<std::string_view> target_folder_relative_path, bool overwrite,
    const Clock& clock) {
    auto source_folder = normalize_relative_path(unicode::trim(source_folder_relative_path));
    if (!source_folder) return fail(std::move(source_folder.error()));
    auto absolute_source = resolve_safe_project_path(source_root, *source_folder);
    if (!absolute_source) return fail(std::move(absolute_source.error()));
    struct stat info {};
    if (::stat(absolute_source->c_str(), &info) != 0) {
        return fail(ErrorCode::NotFound,
                    fmt::format("Source folder '{}' does not exist in source project", *source_folder));
    }
    if (!S_ISDIR(info.st_mode)) {
        return fail(AppError::validation(fmt::format("Source path '{}' is a file, not a directory", *source_folder)));
    }

    std::string target_folder = *source_folder;
    if (target_folder_relative_path && !unicode::trim(*target_folder_relative_path).empty()) {
        auto normalized = normalize_relative_path(unicode::trim(*target_folder_relative_path));
        if (!normalized) return fail(std::move(normalized.error()));
        target_folder = std::move(*normalized);
    }
    if (auto safe = resolve_safe_project_path(target_root, target_folder); !safe) return fail(std::move(safe.error()));

    // The source folder came back canonical, so paths are taken relative to the canonical root.
    std::error_code error;
    const fs::path canonical_source_root = fs::canonical(source_root, error);
    if (error) {
        return fail(ErrorCode::IoError, fmt::format("Failed to canonicalize project root {}: {}", shown(source_root),
                                                    error.message()));
    }
    std::vector<fs::path> files;
    if (auto collected = collect_folder_files(canonical_source_root, *absolute_source, files); !collected) {
        return fail(std::move(collected.error()));
    }

    CopyFolderResult result;
    result.source_folder = *source_folder;
    result.target_folder = target_folder;
    result.target_project_path = shown(target_root);
    std::string_view folder_prefix = target_folder;
    while (folder_prefix.ends_with('/')) folder_prefix.remove_suffix(1);

    for (const fs::path& file : files) {
        if (!is_path_within(file, canonical_source_root)) continue;
        const std::string source_path = unicode::decode_lossy(file.lexically_relative(canonical_source_root).native());
        // A name the normalizer would change (a "\" or "%41" in it) names another
        // file to the reader; such files are passed over, as the scan does.
        if (auto normal = normalize_relative_path(source_path); !normal || *normal != source_path) continue;
        std::string_view rest = source_path;
        if (rest.starts_with(*source_folder)) rest.remove_prefix(source_folder->size());
        while (rest.starts_with('/')) rest.remove_prefix(1);
        const std::string joined = rest.empty() ? std::string(folder_prefix) : fmt::format("{}/{}", folder_prefix, rest);
        auto target = normalize_relative_path(joined);
        if (!target) continue;
        if (is_secret_path(*target) || is_ignored_path(*target) || !resolve_safe_project_path(target_root, *target)) {
            result.skipped_files.push_back(*target);
            continue;
        }

        auto read = read_context_file_checked(canonical_source_root, source_path);
        if (!read) return fail(std::move(read.error()));
        if (read->is_oversized) {
            log_warn(kContextCopyLogTarget, "Skipped '{}' while copying folder '{}': larger than {} bytes", source_path,
                     *source_folder, kContextFileReadLimit);
            result.skipped_files.push_back(*target);
            continue;
        }
        if (!overwrite && entry_exists(target_root / *target)) {
            result.skipped_files.push_back(*target);
            continue;
        }
        auto written = write_file_atomic(target_root, *target, read->content);
        if (!written) return fail(std::move(written.error()));

        if (target_project_id) {
            auto found = FileStateRepository::find(connection, *target_project_id, *target);
            if (!found) return fail(std::move(found.error()));
            (void)record_written_file(connection, *target_project_id, *target, written->content_hash, clock);
            (void)ensure_tracked(connection, *target_project_id, *target, clock);
        }
        result.copied_files.push_back(std::move(*target));
    }

    result.files_copied = result.copied_files.size();
    result.files_skipped = result.skipped_files.size();
    result.message = fmt::format("Successfully copied {} context files", result.files_copied);

    json::Writer details;
    details.begin_object();
    write_texts(details, "copiedFiles", result.copied_files);
    details.key("filesCopied");
    details.unsigned_integer(result.files_copied);
    details.key("filesSkipped");
    details.unsigned_integer(result.files_skipped);
    write_texts(details, "skippedFiles", result.skipped_files);
    details.key("sourceFolder");
    details.string(result.source_folder);
    details.key("targetFolder");
    details.string(result.target_folder);
    details.key("targetProjectRoot");
    details.string(result.target_project_path);
    details.end_object();
    const std::string summary = fmt::format("Copied folder '{}' ({} files) to '{}'", result.source_folder,
                                            result.files_copied, result.target_project_path);
    if (auto recorded = record_copy_activity(connection, source_project_id, summary, finish_details(std::move(details)),
                                             clock);
        !recorded) {
        return fail(std::move(recorded.error()));
    }
    return result;
}

Result<void> collect_folder_files(const fs::path& root, const fs::path& folder, std::vector<fs::path>& files) {
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return {};
    return walk_folder(root, folder, files);
}

}  // namespace quillset
