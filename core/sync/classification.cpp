#include "core/sync/classification.hpp"

namespace quillset {

namespace {

bool equal(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
}

}  // namespace

CanonicalSyncStatus classify_sync_state(const std::optional<std::string>& base_hash,
                                        const std::optional<std::string>& local_hash,
                                        const std::optional<std::string>& remote_hash, bool has_pending_change,
                                        bool is_syncing, bool is_offline) {
    using enum CanonicalSyncStatus;
    if (is_syncing) return Syncing;
    if (is_offline) return Offline;
    if (!base_hash) {
        if (!local_hash && !remote_hash) return Synced;
        if (!remote_hash) return has_pending_change ? LocalChanges : LocalOnly;
        if (!local_hash) return RemoteChanges;
        return equal(local_hash, remote_hash) ? Synced : Conflict;
    }
    if (equal(local_hash, base_hash)) {
        if (equal(remote_hash, base_hash)) return has_pending_change ? LocalChanges : Synced;
        return has_pending_change ? Conflict : RemoteChanges;
    }
    // The local side changed or is gone; a pending row adds nothing here.
    if (!remote_hash) return Conflict;
    if (equal(remote_hash, base_hash)) return LocalChanges;
    return equal(local_hash, remote_hash) ? Synced : Conflict;
}

}  // namespace quillset
