// Where a project's context lives in Drive and how names and paths become ids.
#include <algorithm>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/provider/google_drive/google_drive_provider.hpp"

namespace quillset {
namespace {

constexpr std::string_view kOrder = "createdTime asc";
constexpr std::uint32_t kLookupPageSize = 20;
constexpr std::uint32_t kDiscoveryPageSize = 100;
constexpr int kDiscoveryDepth = 32;

std::vector<std::string> split_path(std::string_view normalized) {
    std::vector<std::string> segments;
    std::size_t start = 0;
    while (start <= normalized.size()) {
        const auto slash = normalized.find('/', start);
        const auto end = slash == std::string_view::npos ? normalized.size() : slash;
        if (end > start) segments.emplace_back(normalized.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return segments;
}

std::string folder_query(std::string_view parent_id, std::string_view name) {
    return fmt::format("'{}' in parents and name = '{}' and mimeType = '{}' and trashed = false and 'me' in owners",
                       parent_id, escape_drive_query_value(name), kDriveFolderMimeType);
}

std::string file_query(std::string_view parent_id, std::string_view name) {
    return fmt::format("'{}' in parents and name = '{}' and mimeType != '{}' and trashed = false", parent_id,
                       escape_drive_query_value(name), kDriveFolderMimeType);
}

}  // namespace

std::string escape_drive_query_value(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        if (c == '\\' || c == '\'') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

std::optional<DriveFile> select_oldest_drive_file(std::vector<DriveFile> page) {
    if (page.empty()) return std::nullopt;
    // The first of the oldest in the listing's order; files without a time last.
    const auto oldest = std::ranges::min_element(page, [](const DriveFile& a, const DriveFile& b) {
        if (!a.createdTime) return false;
        if (!b.createdTime) return true;
        return *a.createdTime < *b.createdTime;
    });
    return std::move(*oldest);
}

Result<std::optional<DriveFile>> GoogleDriveProvider::find_oldest(std::string_view token,
                                                                  const std::string& query) const {
    auto listed = client_.list_all_files(token, query, kOrder, kLookupPageSize);
    if (!listed) return fail(std::move(listed.error()));
    return select_oldest_drive_file(std::move(*listed));
}

Result<std::optional<DriveFile>> GoogleDriveProvider::find_folder(std::string_view token, std::string_view parent_id,
                                                                  std::string_view name) const {
    return find_oldest(token, folder_query(parent_id, name));
}

Result<std::string> GoogleDriveProvider::keep_oldest_folder(std::string_view token, const std::string& query,
                                                            std::string created_id) const {
    auto oldest = find_oldest(token, query);
    if (!oldest) return fail(std::move(oldest.error()));
    if (!*oldest || (*oldest)->id == created_id) return created_id;
    // Nothing has been written into the new folder yet, unless a device found
    // it in between; a folder holding anything is left alone, never deleted
    // with its content. Drive may answer an empty page that still offers a
    // next one: only the whole listing shows the folder empty.
    auto children = client_.list_all_files(token, fmt::format("'{}' in parents and trashed = false", created_id),
                                           std::nullopt, kLookupPageSize);
    if (!children) {
        log_warn("quillset_core::google_drive", "Left the duplicate folder '{}' in place: could not list it: {}",
                 created_id, children.error().message);
    } else if (!children->empty()) {
        log_warn("quillset_core::google_drive", "Left the duplicate folder '{}' in place: it is not empty", created_id);
    } else if (auto removed = client_.delete_file(token, created_id); !removed) {
        log_warn("quillset_core::google_drive", "Could not remove the duplicate folder '{}': {}", created_id,
                 removed.error().message);
    }
    return std::move((*oldest)->id);
}

Result<std::string> GoogleDriveProvider::ensure_folder(std::string_view token, std::string_view parent_id,
                                                       std::string_view name) const {
    const std::string query = folder_query(parent_id, name);
    auto found = find_oldest(token, query);
    if (!found) return fail(std::move(found.error()));
    if (*found) return std::move((*found)->id);
    auto created = client_.create_folder(token, name, parent_id);
    if (!created) return fail(std::move(created.error()));
    return keep_oldest_folder(token, query, std::move(created->id));
}

Result<std::string> GoogleDriveProvider::ensure_root_folder(std::string_view token) const {
    {
        std::shared_lock lock(root_folder_id_cache_->mutex);
        if (root_folder_id_cache_->value) return *root_folder_id_cache_->value;
    }
    const std::string name = escape_drive_query_value(root_folder_name_);
    const std::string anywhere = fmt::format(
        "name = '{}' and mimeType = '{}' and trashed = false and 'me' in owners", name, kDriveFolderMimeType);
    const std::string at_top = "'root' in parents and " + anywhere;
    auto found = find_oldest(token, at_top);
    if (!found) return fail(std::move(found.error()));
    if (!*found) {
        found = find_oldest(token, anywhere);
        if (!found) return fail(std::move(found.error()));
    }
    std::string id;
    if (*found) {
        id = std::move((*found)->id);
    } else {
        auto created = client_.create_folder(token, root_folder_name_, std::nullopt);
        if (!created) return fail(std::move(created.error()));
        auto kept = keep_oldest_folder(token, at_top, std::move(created->id));
        if (!kept) return fail(std::move(kept.error()));
        id = std::move(*kept);
    }
    std::unique_lock lock(root_folder_id_cache_->mutex);
    root_folder_id_cache_->value = id;
    return id;
}

Result<std::string> GoogleDriveProvider::ensure_folder_path(std::string_view token,
                                                            std::string_view relative_path) const {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    {
        std::shared_lock lock(folder_id_cache_->mutex);
        if (const auto cached = folder_id_cache_->value.find(*normalized); cached != folder_id_cache_->value.end()) {
            return cached->second;
        }
    }
    auto parent = ensure_root_folder(token);
    if (!parent) return fail(std::move(parent.error()));
    for (const std::string& segment : split_path(*normalized)) {
        parent = ensure_folder(token, *parent, segment);
        if (!parent) return fail(std::move(parent.error()));
    }
    std::unique_lock lock(folder_id_cache_->mutex);
    folder_id_cache_->value.insert_or_assign(*normalized, *parent);
    return *parent;
}

Result<std::optional<DriveFile>> GoogleDriveProvider::find_file_in_folder(std::string_view token,
                                                                          std::string_view folder_id,
                                                                          std::string_view relative_path) const {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    std::vector<std::string> segments = split_path(*normalized);
    std::string parent(folder_id);
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        auto folder = find_folder(token, parent, segments[i]);
        if (!folder) return fail(std::move(folder.error()));
        if (!*folder) return std::optional<DriveFile>{};
        parent = std::move((*folder)->id);
    }
    return find_oldest(token, file_query(parent, segments.back()));
}

Result<std::pair<std::string, std::string>> GoogleDriveProvider::ensure_parent_folders(
    std::string_view token, std::string_view folder_id, std::string_view relative_path) const {
    auto normalized = normalize_relative_path(relative_path);
    if (!normalized) return fail(std::move(normalized.error()));
    std::vector<std::string> segments = split_path(*normalized);
    if (segments.empty()) return fail(AppError::validation(fmt::format("Invalid file path '{}'", relative_path)));
    std::string parent(folder_id);
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        auto folder = ensure_folder(token, parent, segments[i]);
        if (!folder) return fail(std::move(folder.error()));
        parent = std::move(*folder);
    }
    return std::pair{std::move(parent), std::move(segments.back())};
}

// Folder metadata read during one discovery run; a failed read is kept as none.
struct GoogleDriveProvider::DiscoveryWalk {
    std::map<std::string, std::optional<DriveFile>, std::less<>> folders;
};

std::optional<std::string> GoogleDriveProvider::project_key_of(std::string_view token, const std::string& root_id,
                                                               std::string_view folder_id, DiscoveryWalk& walk) const {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> passed;
    std::string current(folder_id);
    for (int depth = 0; depth < kDiscoveryDepth; ++depth) {
        if (!passed.insert(current).second) return std::nullopt;
        auto known = walk.folders.find(current);
        if (known == walk.folders.end()) {
            auto read = client_.get_file_metadata(token, current);
            known = walk.folders.emplace(current, read ? std::optional<DriveFile>(std::move(*read)) : std::nullopt)
                        .first;
        }
        const std::optional<DriveFile>& folder = known->second;
        if (!folder || folder->trashed.value_or(false)) return std::nullopt;
        // A name the key rules would change or split cannot be opened again under that key.
        if (auto normal = normalize_relative_path(folder->name); !normal || *normal != folder->name ||
                                                                 normal->find('/') != std::string::npos) {
            return std::nullopt;
        }
        names.push_back(folder->name);
        if (!folder->parents || folder->parents->empty()) return std::nullopt;
        const std::string& parent = folder->parents->front();
        if (parent == root_id) {
            std::ranges::reverse(names);
            std::string key;
            for (const std::string& name : names) key += (key.empty() ? "" : "/") + name;
            return key;
        }
        current = parent;
    }
    return std::nullopt;
}

Result<std::vector<std::string>> GoogleDriveProvider::discover_projects() {
    auto token = open_operation();
    if (!token) return fail(std::move(token.error()));
    auto root = ensure_root_folder(*token);
    if (!root) return fail(std::move(root.error()));
    auto listed = client_.list_all_files(
        *token,
        fmt::format("name = 'manifest.json' and mimeType != '{}' and trashed = false", kDriveFolderMimeType),
        std::nullopt, kDiscoveryPageSize);
    if (!listed) return fail(std::move(listed.error()));

    DiscoveryWalk walk;
    std::vector<std::string> keys;
    for (const DriveFile& manifest : *listed) {
        if (!manifest.parents) continue;
        for (const std::string& parent : *manifest.parents) {
            if (parent == *root) continue;
            if (auto key = project_key_of(*token, *root, parent, walk)) keys.push_back(std::move(*key));
        }
    }
    std::ranges::sort(keys);
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    return keys;
}

}  // namespace quillset
