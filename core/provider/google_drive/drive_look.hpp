#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/store_look.hpp"
#include "core/provider/google_drive/google_drive_client.hpp"

namespace quillset {

// A project's folder tree on Google Drive as the account's changes feed keeps
// it: every file by its relative path, its marks being "<id> <head revision>
// <md5Checksum> <createdTime>", its size and modifiedTime, and every folder
// by "/" and its relative path ("/" for the project's own folder), marked
// "folder <id> <createdTime>". Of two items of one name the older stands, as
// Drive's lookups take it. The feed's page token is the look's position, so
// the next look asks only what changed in the account: one request when
// nothing did. A file's SHA-256 stays while its marks do.
struct DriveFolderLook {
    StoreLook look;
    std::optional<Timestamp> answered_at{};  // Drive's clock at the last answer
    bool changed = false;
};

// The marks of a file as Drive answered it.
std::string drive_file_marks(const DriveFile& file);
// The id and the md5Checksum a file's marks hold; empty when they hold none.
std::string_view drive_marked_id(std::string_view marks);
std::string_view drive_marked_md5(std::string_view marks);

// Looks at the project's folder (its id): from `last`'s page token where it
// has one for this folder, else afresh, folder by folder.
Result<DriveFolderLook> look_at_drive_folder(const GoogleDriveClient& client, std::string_view token,
                                             std::string_view folder_id, std::shared_ptr<const StoreLook> last);

}  // namespace quillset
