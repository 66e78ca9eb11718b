#include "core/service/sync/outside_edits.hpp"

#include <algorithm>
#include <chrono>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/common/unicode.hpp"
#include "core/domain/path_rules.hpp"
#include "core/logging/log.hpp"
#include "core/service/sync_steps.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/unlisted_upload_repo.hpp"

namespace quillset::outside_edits {

std::shared_ptr<const VersionedManifest> without_own(const CoreServiceContainer& container, const Project& project,
                                                     std::shared_ptr<const VersionedManifest> read) {
    if (read->store_edits.empty() || !read->manifest) return read;
    auto remembered = [&] {
        auto lock = container.db().lock();
        return UnlistedUploadRepository::list(lock.connection(), project.id, project.storage_connection_id.value_or(""));
    }();
    if (!remembered || remembered->empty()) return read;
    std::set<std::pair<std::string, std::string>> left;
    for (UnlistedUpload& upload : *remembered) left.emplace(std::move(upload.relative_path), std::move(upload.content_hash));
    // Only over the version this device last synced: over another device's
    // since, its bytes are what the store holds instead of that version.
    std::set<std::string> own_paths;
    {
        auto lock = container.db().lock();
        for (const StoreEdit& edit : read->store_edits) {
            if (!edit.listed || !left.contains({edit.relative_path, edit.content_hash})) continue;
            auto state = FileStateRepository::find(lock.connection(), project.id, edit.relative_path);
            if (state && *state && (*state)->base_hash && lists_content(edit.listed->hash, *(*state)->base_hash)) {
                own_paths.insert(edit.relative_path);
            }
        }
    }
    const auto is_own = [&](const StoreEdit& edit) { return own_paths.contains(edit.relative_path); };
    if (own_paths.empty()) return read;

    auto planned = std::make_shared<VersionedManifest>(*read);
    std::vector<StoreEdit> others;
    for (StoreEdit& edit : planned->store_edits) {
        if (!is_own(edit)) {
            others.push_back(std::move(edit));
        } else if (edit.listed) {
            (void)planned->manifest->upsert_resource(std::move(*edit.listed), container.clock());
        }
    }
    planned->store_edits = std::move(others);
    return planned;
}

bool list_in_manifest(const Project& project, StorageProvider& provider, std::string_view key,
                      const VersionedManifest& read) {
    if (read.store_edits.empty() || !read.manifest) return false;
    std::vector<std::string> paths;
    for (const StoreEdit& edit : read.store_edits) paths.push_back(unicode::decode_lossy(edit.relative_path));
    auto text = read.manifest->to_json();
    if (!text) return false;
    auto outcome = provider.apply_changes(
        key, {ResourceChange::upsert(std::string(CloudManifest::kFileName), std::move(*text), read.version)});
    if (!outcome) {
        if (is_stale_remote(outcome.error())) return true;
        log_warn(sync_steps::kLogTarget, "Could not list the changes made in the store of '{}' ({}) in its manifest: {}",
                 unicode::decode_lossy(project.display_name()), fmt::join(paths, ", "), outcome.error().message);
        return false;
    }
    log_info(sync_steps::kLogTarget, "Listed the changes made in the store of '{}' in its manifest: {}",
             unicode::decode_lossy(project.display_name()), fmt::join(paths, ", "));
    return true;
}

std::string waiting_note(const std::vector<HeldFile>& held) {
    std::vector<std::string> clauses;
    for (const HeldFile& file : held) {
        const auto minutes = std::max<std::int64_t>(1, std::chrono::ceil<std::chrono::minutes>(file.settles_in).count());
        clauses.push_back(fmt::format("'{}' in the cloud holds bytes another device may still be writing; they are "
                                      "taken in within {} minute(s)",
                                      file.relative_path, minutes));
    }
    return fmt::format("{}", fmt::join(clauses, "; "));
}

const HeldFile* held_at(const VersionedManifest& read, std::string_view relative_path) {
    const auto found = std::ranges::find(read.held, relative_path, &HeldFile::relative_path);
    return found == read.held.end() ? nullptr : &*found;
}

std::vector<std::string> to_put_back(const VersionedManifest& read, const sync_steps::ProjectPlan& planned) {
    std::vector<std::string> paths;
    if (!read.manifest) return paths;
    const SyncPlan& plan = planned.plan;
    for (const std::string& path : read.missing) {
        const ManifestResource* listed = read.manifest->find_resource(path);
        if (listed == nullptr || held_at(read, path) != nullptr || is_ignored_path(path)) continue;
        const auto local = planned.planned_local_hash(path);
        if (!local || !lists_content(listed->hash, *local)) continue;
        // A path the plan moves already, a lost download among them, goes its own way.
        if (std::ranges::find(plan.uploads, path, &PlannedUpload::relative_path) != plan.uploads.end() ||
            std::ranges::find(plan.downloads, path, &PlannedDownload::relative_path) != plan.downloads.end()) {
            continue;
        }
        paths.push_back(path);
    }
    return paths;
}

}  // namespace quillset::outside_edits
