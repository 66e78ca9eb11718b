#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/json/codec.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/restore_options.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/local_write_hooks.hpp"
#include "core/sync/restore_comparison.hpp"

namespace quillset {

// A divergent local file moved aside before the cloud copy took its place.
struct BackedUpFile {
    std::string relative_path;
    std::string backup_path;  // relative, in the same folder

    bool operator==(const BackedUpFile&) const = default;
};

struct RestoreResult {
    std::string project_id;
    std::vector<std::string> restored_files;
    std::vector<std::string> skipped_files;
    std::vector<BackedUpFile> backed_up_files;
    SyncActivityStatus status = SyncActivityStatus::Success;
    std::string message;

    // projectId, restoredFiles, skippedFiles, backedUpFiles (pairs as two-text
    // arrays), status, message.
    static const json::Record<RestoreResult>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const RestoreResult&) const = default;
};

// What a restore would do: every resource of the project's cloud manifest set
// against the local file at its place (see compare_remote_manifest_with_local).
// A cloud-only workspace is refused before the provider is connected. Writes
// nothing. Blocking.
Result<RestorePreview> preview_project_restore(const CoreServiceContainer& container, std::string_view project_id);

// Brings the project's files back from its cloud copy. Every item's bytes are
// downloaded and checked against the manifest hash before its local file is
// touched; divergent files follow the options (none given: any divergent file
// refuses the whole restore before anything is written). A moved-aside file
// never replaces an earlier backup. Ignored paths are skipped. A file is
// written only over what the comparison saw at its place (nothing, after a
// backup): one saved or changed since is left as it is, a failed item. Each
// restored file is recorded as synchronized with the hash of the bytes
// written. When any item could not be restored, the others stay restored and
// the answer is a PROVIDER_ERROR naming each failed path. Blocking; records
// no activity and emits no event.
Result<RestoreResult> execute_project_restore(const CoreServiceContainer& container, std::string_view project_id,
                                              const std::optional<RestoreOptions>& options,
                                              const LocalWriteHooks& hooks = {});

}  // namespace quillset

namespace quillset::json {

template <>
struct Codec<BackedUpFile> {
    static bool read(Reader& reader, BackedUpFile& out);
    static void write(Writer& writer, const BackedUpFile& value);
};

}  // namespace quillset::json
