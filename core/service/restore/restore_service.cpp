#include "core/service/restore/restore_service.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/platform/planned_write.hpp"
#include "core/platform/project_paths.hpp"
#include "core/service/restore/local_backup.hpp"
#include "core/service/restore/local_settlement.hpp"
#include "core/service/sync_steps.hpp"
#include "core/sync/restore_comparison.hpp"

namespace quillset {

namespace fs = std::filesystem;

const json::Record<RestoreResult>& RestoreResult::json_record() {
    static const auto record = json::Record<RestoreResult>("RestoreResult")
                                   .required("projectId", &RestoreResult::project_id)
                                   .required("restoredFiles", &RestoreResult::restored_files)
                                   .required("skippedFiles", &RestoreResult::skipped_files)
                                   .required("backedUpFiles", &RestoreResult::backed_up_files)
                                   .required("status", &RestoreResult::status)
                                   .required("message", &RestoreResult::message);
    return record;
}

std::expected<std::string, json::WriteError> RestoreResult::to_json_text() const { return json::write_compact(*this); }

namespace {

constexpr std::string_view kRestoreLogTarget = "quillset_core::restore_service";

// An item that could not be restored, and why.
struct FailedItem {
    std::string relative_path;
    std::string cause;
};

enum class Action : std::uint8_t { Write, Skip, BackupThenWrite };

Action choose_action(const RestorePreviewItem& item, const RestoreOptions& options) {
    if (item.status != RestoreItemStatus::Divergent) return Action::Write;
    if (options.strategies) {
        // Byte for byte: a key that differs in case or form names another file.
        const auto found = options.strategies->find(item.relative_path);
        if (found != options.strategies->end()) {
            switch (found->second) {
                case RestoreStrategy::Overwrite: return Action::Write;
                case RestoreStrategy::KeepLocal: return Action::Skip;
                case RestoreStrategy::BackupLocal: return Action::BackupThenWrite;
            }
        }
    }
    return options.overwrite_divergent ? Action::Write : Action::Skip;
}

AppError incomplete_error(const std::vector<FailedItem>& failed) {
    std::string paths;
    std::string details;
    for (const FailedItem& item : failed) {
        if (!paths.empty()) {
            paths += ", ";
            details += '\n';
        }
        paths += item.relative_path;
        details += fmt::format("{}: {}", item.relative_path, item.cause);
    }
    return {ErrorCode::ProviderError,
            fmt::format("Restore incomplete: {} file(s) could not be restored: {}", failed.size(), paths),
            std::move(details)};
}

// The manifest a restore works from, through the connected provider; NOT_FOUND
// with `missing` when the store holds none.
Result<CloudManifest> read_restore_manifest(StorageProvider& provider, const std::string& key, std::string missing) {
    if (auto connected = provider.connect(); !connected) return fail(std::move(connected.error()));
    auto manifest = provider.read_manifest(key);
    if (!manifest) return fail(std::move(manifest.error()));
    if (!*manifest) return fail(ErrorCode::NotFound, std::move(missing));
    return std::move(**manifest);
}

}  // namespace

Result<RestorePreview> preview_project_restore(const CoreServiceContainer& container, std::string_view project_id) {
    auto resolved = container.resolve_project_provider(project_id);
    if (!resolved) return fail(std::move(resolved.error()));
    const Project& project = resolved->project;
    if (!project.local_path) {
        return fail(AppError::validation("Cannot preview restore for cloud-only project without local folder"));
    }
    const std::string key = project_key(project);
    auto manifest = read_restore_manifest(*resolved->provider, key,
                                          fmt::format("Remote manifest not found for workspace '{}'", key));
    if (!manifest) return fail(std::move(manifest.error()));
    return compare_remote_manifest_with_local(*project.local_path, *manifest);
}

Result<RestoreResult> execute_project_restore(const CoreServiceContainer& container, std::string_view project_id,
                                              const std::optional<RestoreOptions>& options,
                                              const LocalWriteHooks& hooks) {
    auto resolved = container.resolve_project_provider(project_id);
    if (!resolved) return fail(std::move(resolved.error()));
    StorageProvider& provider = *resolved->provider;
    auto project = container.get_project(project_id);
    if (!project) return fail(std::move(project.error()));
    if (!project->local_path) return fail(AppError::validation("Cannot restore for project without local directory"));
    const fs::path root(*project->local_path);
    const std::string key = project_key(*project);

    auto manifest = read_restore_manifest(provider, key, fmt::format("Remote manifest not found for '{}'", key));
    if (!manifest) return fail(std::move(manifest.error()));

    // Every manifest path is proven to stay inside the project here, before
    // anything is written.
    auto preview = compare_remote_manifest_with_local(root, *manifest);
    if (!preview) return fail(std::move(preview.error()));

    // An ignored path is never written, so its difference asks for no choice.
    const bool needs_choice = std::ranges::any_of(preview->items, [](const RestorePreviewItem& item) {
        return item.status == RestoreItemStatus::Divergent && !is_ignored_path(item.relative_path);
    });
    if (!options && needs_choice) {
        return fail(AppError::conflict(
            "Local divergent files detected. Explicit restore confirmation or resolution strategy required."));
    }
    const RestoreOptions choices = options.value_or(RestoreOptions{});

    RestoreResult result;
    result.project_id = std::string(project_id);
    std::vector<FailedItem> failed;
    for (const RestorePreviewItem& item : preview->items) {
        const std::string& path = item.relative_path;
        if (sync_steps::skip_ignored_path(path, "restore")) {
            result.skipped_files.push_back(path);
            continue;
        }
        const Action action = choose_action(item, choices);
        if (action == Action::Skip) {
            result.skipped_files.push_back(path);
            continue;
        }

        // The cloud's bytes are fetched and proven before the local file is touched.
        auto bytes = provider.read_resource(key, path);
        if (!bytes) {
            failed.push_back({path, bytes.error().message});
            continue;
        }
        if (hash_bytes_sha256(*bytes) != item.remote_hash) {
            failed.push_back({path, "the downloaded bytes do not match the manifest hash"});
            continue;
        }

        // The file goes in only over what the comparison saw there; a save
        // or another program's write since then is the user's and stays.
        std::optional<std::string> seen = item.local_exists ? item.local_hash : std::nullopt;
        std::optional<BackedUpFile> backup;
        if (action == Action::BackupThenWrite) {
            auto moved = move_aside(root, path, container.clock().now().unix_seconds());
            if (!moved) {
                failed.push_back({path, moved.error().message});
                continue;
            }
            backup = BackedUpFile{path, std::move(*moved)};
            seen.reset();  // whatever was there is in the backup
        }

        auto written = hooks.write_as_planned(root, path, *bytes, seen);
        if (!written) return fail(std::move(written.error()));
        if (!written->as_planned()) {
            // Not settled either way: the next sync compares what is there.
            std::string cause = written->kept_aside
                                    ? kept_aside_message("it", *written, "the cloud's copy")
                                    : std::string("it changed on disk during the restore; it was left as it is");
            if (backup) cause += fmt::format(", and the file before it is kept as '{}'", backup->backup_path);
            failed.push_back({path, std::move(cause)});
            continue;
        }
        result.restored_files.push_back(path);
        if (backup) result.backed_up_files.push_back(std::move(*backup));

        // What was queued for the path before (a deletion among it) no longer holds.
        if (auto settled = sync_steps::settle_in_transaction(container,
                                                             [&](sqlite::Connection& connection) {
                                                                 return settle_local_path(
                                                                     connection, project_id,
                                                                     SettledPath::written(path, written->written->content_hash,
                                                                                          std::nullopt),
                                                                     container.clock());
                                                             });
            !settled) {
            return fail(std::move(settled.error()));
        }
    }

    if (!failed.empty()) {
        for (const FailedItem& item : failed) {
            log_warn(kRestoreLogTarget, "Restore left '{}' as it was: {}", unicode::decode_lossy(item.relative_path),
                     item.cause);
        }
        return fail(incomplete_error(failed));
    }
    result.status = SyncActivityStatus::Success;
    result.message = "Restore completed successfully";
    return result;
}

}  // namespace quillset

namespace quillset::json {

bool Codec<BackedUpFile>::read(Reader& reader, BackedUpFile& out) {
    std::vector<std::string> texts;
    if (!Codec<std::vector<std::string>>::read(reader, texts)) return false;
    if (texts.size() != 2) return reader.fail(fmt::format("invalid length {}, expected a tuple of size 2", texts.size()));
    out = {std::move(texts[0]), std::move(texts[1])};
    return true;
}

void Codec<BackedUpFile>::write(Writer& writer, const BackedUpFile& value) {
    writer.begin_array();
    writer.string(value.relative_path);
    writer.string(value.backup_path);
    writer.end_array();
}

}  // namespace quillset::json
