#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/time.hpp"
#include "core/domain/manifest.hpp"
#include "core/provider/dropbox/dropbox_client.hpp"
#include "core/provider/dropbox/dropbox_look.hpp"
#include "core/provider/store_edits.hpp"

namespace quillset {

// The listed files whose bytes in Dropbox, as the look found them, are not
// the version the manifest lists.
struct DropboxStoreEdits {
    std::vector<StoreEdit> edits;  // no batch can still be writing them: changes made in the store
    std::vector<HeldFile> held;    // a batch, or a put-back one owes, may still be
    std::vector<std::string> missing;  // listed, and no file of the folder holds them
};

// Bytes at a listed path written by a batch under way stay another device's
// until the hold since they were written has passed by Dropbox's clock; bytes
// a late manifest's put-back may still replace stay so until the hold since
// this device first saw that version listed (`LookedFile::listed_since`, the
// landing of the manifest it saw, no earlier than the one that listed it).
// Edited bytes are read once to learn their SHA-256, kept in the look with
// their marks. `manifest_landed` is the server_modified of the manifest read.
Result<DropboxStoreEdits> dropbox_store_edits(const DropboxClient& client, std::string_view token,
                                              std::string_view folder, const CloudManifest& manifest,
                                              std::optional<Timestamp> manifest_landed, DropboxFolderLook& looked);

}  // namespace quillset
