#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/provider/google_drive/drive_look.hpp"
#include "core/provider/google_drive/google_drive_client.hpp"
#include "core/provider/store_edits.hpp"

namespace quillset {

// The listed files whose bytes on Drive, as the look found them, are not the
// version the manifest lists.
struct DriveStoreEdits {
    std::vector<StoreEdit> edits;  // no batch can still be writing them: changes made in the store
    std::vector<HeldFile> held;    // a batch under way may still list them
    std::vector<std::string> missing;  // listed, and no file of the folder holds them
};

// Drive tells a file's bytes by its md5Checksum only: a file whose marks the
// look holds no SHA-256 for is read once (and kept in `read`, by path, with
// its marks) to learn it. Bytes written less than `hold` ago by Drive's clock may be a
// batch under way, which writes its files before its manifest.
Result<DriveStoreEdits> drive_store_edits(const GoogleDriveClient& client, std::string_view token,
                                          const CloudManifest& manifest, std::chrono::seconds hold,
                                          DriveFolderLook& looked,
                                          std::map<std::string, std::pair<std::string, std::string>>& read);

// The SHA-256 of the bytes a file holds, read when its md5Checksum is what
// Drive answered; none when they changed while being read.
Result<std::optional<std::string>> drive_content_sha256(const GoogleDriveClient& client, std::string_view token,
                                                        const DriveFile& file, std::string* bytes = nullptr);

}  // namespace quillset
