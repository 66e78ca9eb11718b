#include "core/provider/dropbox/dropbox_look.hpp"

#include <fmt/format.h>

#include "core/common/unicode.hpp"

namespace quillset {

namespace {

// How many pages one look reads at most; a listing longer than that goes on next time.
constexpr int kMostListingPages = 1000;

void take_in(DropboxFolderLook& looked, const std::string& folder_lower, const DropboxMetadata& entry,
             const StoreLook* before) {
    const std::string path_lower = entry.path_lower.value_or(unicode::to_lower(entry.path_display.value_or("")));
    if (!path_lower.starts_with(folder_lower + "/")) return;
    const std::string relative = path_lower.substr(folder_lower.size() + 1);
    auto& files = looked.look.files;
    if (entry.tag == "deleted") {
        // A folder's deletion takes everything below it.
        for (auto it = files.lower_bound(relative); it != files.end() && it->first.starts_with(relative);) {
            it = it->first == relative || it->first.starts_with(relative + "/") ? files.erase(it) : std::next(it);
        }
        looked.changed = true;
        return;
    }
    if (entry.tag != "file") return;
    LookedFile file{.marks = fmt::format("{} {}", entry.rev.value_or(""), entry.content_hash.value_or("")),
                    .size_bytes = entry.size.value_or(0),
                    .written_at = entry.server_modified_time()};
    // What an earlier look learned of these same bytes, and of the listing, stays.
    const auto carry = [&](const LookedFile& known) {
        if (known.marks == file.marks) file.content_hash = known.content_hash;
        file.listed_hash = known.listed_hash;
        file.listed_since = known.listed_since;
    };
    if (const auto known = files.find(relative); known != files.end()) {
        carry(known->second);
    } else if (before != nullptr) {
        if (const auto earlier = before->files.find(relative); earlier != before->files.end()) carry(earlier->second);
    }
    const auto placed = files.insert_or_assign(relative, file);
    (void)placed;
    looked.changed = true;
}

}  // namespace

std::string_view dropbox_marked_content_hash(std::string_view marks) {
    const std::size_t space = marks.find(' ');
    return space == std::string_view::npos ? std::string_view() : marks.substr(space + 1);
}

std::string dropbox_look_key(std::string_view relative_path) { return unicode::to_lower(relative_path); }

Result<DropboxFolderLook> look_at_dropbox_folder(const DropboxClient& client, std::string_view token,
                                                 std::string_view folder, std::shared_ptr<const StoreLook> last) {
    const std::string folder_lower = unicode::to_lower(folder);
    DropboxFolderLook looked;
    std::optional<DropboxFolderPage> page;
    if (last && !last->position.empty()) {
        looked.look = *last;
        auto next = client.list_folder_continue(token, last->position);
        if (!next) return fail(std::move(next.error()));
        page = std::move(*next);
    }
    // No cursor yet, or one Dropbox reset: the whole folder afresh, what was learned of unchanged bytes kept.
    const bool afresh = !page;
    if (afresh) {
        looked.look = StoreLook{};
        looked.changed = last != nullptr;
        auto first = client.list_folder(token, folder);
        if (!first) return fail(std::move(first.error()));
        if (!*first) return looked;
        page = std::move(*first);
    }
    for (int pages = 0;; ++pages) {
        looked.answered_at = page->answered_at;
        for (const DropboxMetadata& entry : page->entries) {
            take_in(looked, folder_lower, entry, afresh ? last.get() : nullptr);
        }
        if (looked.look.position != page->cursor) {
            looked.look.position = page->cursor;
            looked.changed = true;
        }
        if (!page->has_more || pages + 1 == kMostListingPages) break;
        auto next = client.list_folder_continue(token, page->cursor);
        if (!next) return fail(std::move(next.error()));
        if (!*next) break;
        page = std::move(*next);
    }
    return looked;
}

}  // namespace quillset
