#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json/record.hpp"
#include "core/common/time.hpp"

namespace quillset {

// Dropbox's description of one file or folder, as its metadata lookups,
// downloads and uploads answer it; `rev` is the remote version token. Every
// field may be missing; `tag` and `name` are then empty, the rest absent.
struct DropboxMetadata {
    std::string tag;  // ".tag": "file", "folder", ... kept as sent
    std::string name;
    std::optional<std::string> path_lower;
    std::optional<std::string> path_display;
    std::optional<std::string> id;
    std::optional<std::string> client_modified;  // kept as sent, never parsed
    std::optional<std::string> server_modified;
    std::optional<std::string> rev;
    std::optional<std::uint64_t> size;
    std::optional<bool> is_downloadable;
    std::optional<std::string> content_hash;

    // `server_modified` as a time; none when it is missing or does not read.
    std::optional<Timestamp> server_modified_time() const;

    // An object only: no answer of Dropbox's carries the record as an array.
    static const json::Record<DropboxMetadata>& json_record();
    bool operator==(const DropboxMetadata&) const = default;
};

// One page of a folder listing (files/list_folder and its /continue): the
// entries (".tag" "file", "folder" and, after a cursor, "deleted"), the
// cursor the listing goes on from, and whether more waits now.
struct DropboxFolderPage {
    std::vector<DropboxMetadata> entries;
    std::string cursor;
    bool has_more = false;
    std::optional<Timestamp> answered_at{};  // the answer's Date, by Dropbox's clock

    // {"entries", "cursor", "has_more"}, all required.
    static const json::Record<DropboxFolderPage>& json_record();
    bool operator==(const DropboxFolderPage&) const = default;
};

}  // namespace quillset
