#include "core/provider/google_drive/drive_look.hpp"

#include <deque>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "core/domain/validation.hpp"

namespace quillset {

namespace {

constexpr std::string_view kFolderMarks = "folder ";
// How many pages of the feed one look reads at most; the rest waits for the next look.
constexpr int kMostChangePages = 100;

bool is_folder(const DriveFile& file) { return file.mimeType && *file.mimeType == kDriveFolderMimeType; }

std::string folder_marks(const DriveFile& file) {
    return fmt::format("{}{} {}", kFolderMarks, file.id, file.createdTime.value_or(""));
}

// The n-th space-separated word of the marks.
std::string_view word(std::string_view marks, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = marks.find(' ', start);
        if (start == std::string_view::npos) return {};
        ++start;
    }
    const std::size_t end = marks.find(' ', start);
    return marks.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool is_folder_key(std::string_view key) { return key.starts_with('/'); }

std::string_view id_of(std::string_view key, std::string_view marks) {
    return is_folder_key(key) ? word(marks, 1) : word(marks, 0);
}

std::string_view created_of(std::string_view key, std::string_view marks) {
    return is_folder_key(key) ? word(marks, 2) : word(marks, 3);
}

// The key of an item named `name` inside the folder of key `folder`; none for a name no path can hold.
std::optional<std::string> key_in(std::string_view folder, std::string_view name, bool folder_item) {
    const std::string relative = folder == "/" ? std::string(name) : fmt::format("{}/{}", folder.substr(1), name);
    auto normalized = normalize_relative_path(relative);
    if (!normalized || *normalized != relative) return std::nullopt;
    return folder_item ? "/" + relative : relative;
}

class Look {
public:
    Look(DriveFolderLook& looked, const StoreLook* before) : looked_(looked), before_(before) {
        for (const auto& [key, file] : looked_.look.files) ids_.insert_or_assign(std::string(id_of(key, file.marks)), key);
    }

    // Places the item at the key, unless an older item of the name is there already.
    void place(const std::string& key, const DriveFile& file) {
        auto& files = looked_.look.files;
        const std::string marks = is_folder(file) ? folder_marks(file) : drive_file_marks(file);
        if (const auto there = files.find(key); there != files.end()) {
            const std::string_view other = id_of(key, there->second.marks);
            if (other != file.id && created_of(key, there->second.marks) <= file.createdTime.value_or("")) return;
            if (other != file.id) ids_.erase(std::string(other));
        }
        LookedFile looked{.marks = marks};
        if (!is_folder(file)) {
            looked.size_bytes = file.size ? std::strtoull(file.size->text.c_str(), nullptr, 10) : 0;
            if (file.modifiedTime) looked.written_at = Timestamp::parse_rfc3339(*file.modifiedTime);
            carry(key, looked);
        }
        if (const auto there = files.find(key); there != files.end() && there->second == looked) return;
        files.insert_or_assign(key, std::move(looked));
        ids_.insert_or_assign(file.id, key);
        looked_.changed = true;
    }

    // Forgets the item and, for a folder, everything below it.
    void forget(const std::string& id) {
        const auto known = ids_.find(id);
        if (known == ids_.end()) return;
        const std::string key = known->second;
        ids_.erase(known);
        auto& files = looked_.look.files;
        files.erase(key);
        if (is_folder_key(key)) {
            const std::string folder_below = key == "/" ? std::string("/") : key + "/";
            const std::string files_below = key == "/" ? std::string() : key.substr(1) + "/";
            for (auto it = files.begin(); it != files.end();) {
                const bool below = (it->first.starts_with('/') && it->first.starts_with(folder_below)) ||
                                   (!it->first.starts_with('/') && it->first.starts_with(files_below));
                if (below) {
                    ids_.erase(std::string(id_of(it->first, it->second.marks)));
                    it = files.erase(it);
                } else {
                    ++it;
                }
            }
        }
        looked_.changed = true;
    }

    std::optional<std::string> key_of(const std::string& id) const {
        const auto known = ids_.find(id);
        if (known == ids_.end()) return std::nullopt;
        return known->second;
    }

private:
    // What an earlier look learned of these same bytes, and of the listing, stays.
    void carry(const std::string& key, LookedFile& looked) const {
        const auto from = [&](const LookedFile& known) {
            if (known.marks == looked.marks) looked.content_hash = known.content_hash;
            looked.listed_hash = known.listed_hash;
            looked.listed_since = known.listed_since;
        };
        const auto& files = looked_.look.files;
        if (const auto there = files.find(key); there != files.end()) {
            from(there->second);
        } else if (before_ != nullptr) {
            if (const auto earlier = before_->files.find(key); earlier != before_->files.end()) from(earlier->second);
        }
    }

    DriveFolderLook& looked_;
    const StoreLook* before_;
    std::map<std::string, std::string> ids_;  // item id -> key
};

// The whole tree afresh, folder by folder, after taking the feed's place.
Result<DriveFolderLook> list_afresh(const GoogleDriveClient& client, std::string_view token, std::string_view folder_id,
                                    const StoreLook* last) {
    auto start = client.get_start_page_token(token);
    if (!start) return fail(std::move(start.error()));
    DriveFolderLook looked;
    looked.changed = true;
    looked.answered_at = start->answered_at;
    looked.look.position = std::move(start->token);
    Look look(looked, last);
    DriveFile project{.id = std::string(folder_id), .name = "", .mimeType = std::string(kDriveFolderMimeType)};
    look.place("/", project);
    std::deque<std::pair<std::string, std::string>> folders{{std::string(folder_id), "/"}};
    while (!folders.empty()) {
        auto [id, key] = std::move(folders.front());
        folders.pop_front();
        // The folders the user owns and every file, oldest first, as the lookups take them.
        const std::string in_folder = fmt::format("'{}' in parents and trashed = false", id);
        auto subfolders = client.list_all_files(
            token, fmt::format("{} and mimeType = '{}' and 'me' in owners", in_folder, kDriveFolderMimeType),
            "createdTime asc", 100);
        if (!subfolders) return fail(std::move(subfolders.error()));
        for (const DriveFile& subfolder : *subfolders) {
            const auto child = key_in(key, subfolder.name, true);
            if (!child || look.key_of(subfolder.id)) continue;
            look.place(*child, subfolder);
            if (look.key_of(subfolder.id) == child) folders.emplace_back(subfolder.id, *child);
        }
        auto files = client.list_all_files(
            token, fmt::format("{} and mimeType != '{}'", in_folder, kDriveFolderMimeType), "createdTime asc", 100);
        if (!files) return fail(std::move(files.error()));
        for (const DriveFile& file : *files) {
            if (const auto child = key_in(key, file.name, false)) look.place(*child, file);
        }
    }
    return looked;
}

}  // namespace

std::string drive_file_marks(const DriveFile& file) {
    return fmt::format("{} {} {} {}", file.id, file.headRevisionId.value_or(file.version ? file.version->text : ""),
                       file.md5Checksum.value_or(""), file.createdTime.value_or(""));
}

std::string_view drive_marked_id(std::string_view marks) { return word(marks, 0); }

std::string_view drive_marked_md5(std::string_view marks) { return word(marks, 2); }

Result<DriveFolderLook> look_at_drive_folder(const GoogleDriveClient& client, std::string_view token,
                                             std::string_view folder_id, std::shared_ptr<const StoreLook> last) {
    const auto project = last ? last->files.find("/") : decltype(last->files.end()){};
    if (!last || last->position.empty() || project == last->files.end() ||
        word(project->second.marks, 1) != folder_id) {
        return list_afresh(client, token, folder_id, last.get());
    }
    DriveFolderLook looked{.look = *last};
    Look look(looked, nullptr);
    std::string page_token = last->position;
    for (int pages = 0; pages < kMostChangePages; ++pages) {
        auto page = client.list_changes(token, page_token);
        if (!page) return fail(std::move(page.error()));
        looked.answered_at = page->answered_at;
        // Folders first, so a file meets the folder it was put in.
        bool moved_folder = false;
        for (int pass = 0; pass < 2; ++pass) {
            for (const DriveChange& change : page->list.changes) {
                const bool gone = change.removed || !change.file || change.file->trashed.value_or(false);
                if (pass == 0 && (gone || !is_folder(*change.file))) continue;
                if (pass == 1 && !gone && is_folder(*change.file)) continue;
                if (gone) {
                    look.forget(change.fileId);
                    continue;
                }
                const DriveFile& file = *change.file;
                const auto known = look.key_of(file.id);
                const std::optional<std::string> parent =
                    file.parents && !file.parents->empty() ? look.key_of(file.parents->front()) : std::nullopt;
                const auto key = parent && is_folder_key(*parent) ? key_in(*parent, file.name, is_folder(file))
                                                                 : std::nullopt;
                if (is_folder(file)) {
                    // A folder renamed or moved takes its files along: the tree is listed afresh.
                    if (known && known != key && *known != "/") moved_folder = true;
                    if (!known && key) look.place(*key, file);
                    continue;
                }
                if (known && known != key) look.forget(file.id);
                if (key) look.place(*key, file);
            }
        }
        if (moved_folder) return list_afresh(client, token, folder_id, last.get());
        if (page->list.newStartPageToken) {
            if (looked.look.position != *page->list.newStartPageToken) {
                looked.look.position = *page->list.newStartPageToken;
                looked.changed = true;
            }
            break;
        }
        if (!page->list.nextPageToken) break;
        page_token = *page->list.nextPageToken;
        looked.look.position = page_token;
        looked.changed = true;
    }
    return looked;
}

}  // namespace quillset
