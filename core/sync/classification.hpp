#pragma once

#include <optional>
#include <string>

#include "core/domain/canonical_sync.hpp"
#include "core/common/error.hpp"
#include "core/domain/manifest.hpp"
#include "core/domain/project.hpp"

namespace quillset {

// Where one file stands, from its base, local and remote hashes (exact text
// comparison) and a few flags. Running syncs and offline projects win outright.
CanonicalSyncStatus classify_sync_state(const std::optional<std::string>& base_hash,
                                        const std::optional<std::string>& local_hash,
                                        const std::optional<std::string>& remote_hash, bool has_pending_change,
                                        bool is_syncing, bool is_offline);

}  // namespace quillset
