#pragma once

#include <string_view>

#include "core/common/error.hpp"
#include "core/domain/project.hpp"
#include "core/provider/storage_provider.hpp"
#include "core/service/core_service_container.hpp"
#include "core/sync/sync_result.hpp"

namespace quillset {

// What every preview copy carries as its metadata; the context service finds
// preview copies by the `"preview":true` in it, so the form is fixed.
inline constexpr std::string_view kCloudPreviewMetadata = R"({"origin":"cloud_preview","preview":true})";

// App Preview Mode: plans against the cloud and records each incoming
// download as a preview copy in the project's context index (its kind as the
// manifest lists it, else by its path), drops the index rows of incoming
// local deletions, and clears the queued changes of every path it touched.
// Writes nothing into the folder and sends nothing to the provider after
// reading the manifest; conflicts and outgoing changes of the plan are left
// alone. Records a success activity and emits no event. The caller holds the
// project's sync guard. Blocking: run it on a worker thread.
Result<SyncResult> ingest_remote_preview_only(const CoreServiceContainer& container, const Project& project,
                                              StorageProvider& provider);

}  // namespace quillset
