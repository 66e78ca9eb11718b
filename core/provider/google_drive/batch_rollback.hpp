#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/domain/manifest.hpp"
#include "core/provider/google_drive/google_drive_client.hpp"

namespace quillset {

// A data file a batch wrote before its manifest write.
struct DriveBatchWrite {
    std::string relative_path;
    std::string file_id;
    bool created = false;
    std::optional<std::string> revision;  // the head revision the write made, when Drive answered one
};

// A batch that lost its manifest to another device has already written its
// files, and Drive's uploads are not conditional, so they can sit over the
// winner's bytes while the winner's manifest lists the winner's hashes. Each
// file it wrote over is put back to the revision holding the hash the current
// manifest lists, and a file it created is deleted unless it holds the listed
// bytes; either only while no other device has written the file since. Best
// effort: failures are logged, the batch is stale either way.
void roll_back_lost_batch(const GoogleDriveClient& client, std::string_view token,
                          const std::optional<CloudManifest>& current_manifest,
                          const std::vector<DriveBatchWrite>& writes);

}  // namespace quillset
