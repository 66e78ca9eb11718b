#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/common/error.hpp"
#include "core/common/json/enums.hpp"
#include "core/common/json/record.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/local_write_hooks.hpp"
#include "core/provider/storage_provider.hpp"

namespace quillset {

// How the user settles one conflicting file.
struct ConflictResolutionChoice {
    enum class Kind : std::uint8_t { KeepLocal, KeepRemote, Merge };

    Kind kind = Kind::KeepLocal;
    std::string merged_content;  // Merge only: the full text to write

    static ConflictResolutionChoice keep_local() { return {Kind::KeepLocal, {}}; }
    static ConflictResolutionChoice keep_remote() { return {Kind::KeepRemote, {}}; }
    static ConflictResolutionChoice merge(std::string merged_content) { return {Kind::Merge, std::move(merged_content)}; }

    // "keep_local", "keep_remote", "merge".
    std::string_view type_text() const;

    bool operator==(const ConflictResolutionChoice&) const = default;
};

struct ConflictResolutionResult {
    std::string project_id;
    std::string relative_path;  // normalized
    std::string resolved_hash;  // of the local file after the resolution
    std::string choice;         // the choice's type text
    SyncActivityStatus status = SyncActivityStatus::Success;
    std::string message;

    // projectId, relativePath, resolvedHash, choice, status, message.
    static const json::Record<ConflictResolutionResult>& json_record();
    std::expected<std::string, json::WriteError> to_json_text() const;

    bool operator==(const ConflictResolutionResult&) const = default;
};

// Settles one file: keep local pushes the local file, keep remote writes the
// cloud copy over it (while it is the side the halted sync showed, and it
// matches the manifest's hash), merge writes and
// pushes the merged text. Where the kept side is a deletion (the file gone
// here, or no longer listed by the manifest), it is carried out on the other
// side and the path forgotten. A push sends the file and the manifest listing
// it as one batch against the manifest just read. Then the file's base becomes
// its current content and its queued change is dropped, together. A failed
// push is an error; the resolved text stays on disk with the remote copy it
// was resolved against as its base, for the next sync to push. A write that
// had to keep another writer's file beside the path is a failure that says
// where, and the one activity it records, so the name stays findable. Takes no
// sync guard, emits no event. Without a provider nothing changes: it fails
// with the no-storage-provider error. Blocking. `local_writes` reach its write.
Result<ConflictResolutionResult> resolve_conflict(const CoreServiceContainer& container, std::string_view project_id,
                                                  std::string_view relative_path,
                                                  const ConflictResolutionChoice& choice, StorageProvider* provider,
                                                  const LocalWriteHooks& local_writes = {});

}  // namespace quillset

namespace quillset::json {

// Read only, tagged by "type" ({"type":"merge","merged_content":"..."} or
// ["merge", "..."]); the other two variants ignore what else they hold.
template <>
struct Codec<ConflictResolutionChoice> {
    static bool read(Reader& reader, ConflictResolutionChoice& out);
};

}  // namespace quillset::json
