#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/store_look.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"

namespace quillset {

// A project's folder in Dropbox as a listing with a cursor tells it: every
// file below it by its lower-cased path inside the folder, its marks being
// "<rev> <content_hash>", its size and server_modified; the SHA-256 a
// look took of it stays while the marks do. The cursor is the look's
// position, so the next look asks only what changed: one request when
// nothing did.
struct DropboxFolderLook {
    StoreLook look;
    std::optional<Timestamp> answered_at{};  // Dropbox's clock at the last answer
    bool changed = false;                  // the look differs from the one it started from
};

// Lists the folder, going on from `last`'s cursor where it has one (and
// afresh when Dropbox reset it). A folder that is not there lists nothing.
Result<DropboxFolderLook> look_at_dropbox_folder(const DropboxClient& client, std::string_view token,
                                                 std::string_view folder, std::shared_ptr<const StoreLook> last);

// Dropbox's content hash in a file's marks; empty when they hold none.
std::string_view dropbox_marked_content_hash(std::string_view marks);

// The key a relative path of the folder goes by in the look.
std::string dropbox_look_key(std::string_view relative_path);

}  // namespace quillset
