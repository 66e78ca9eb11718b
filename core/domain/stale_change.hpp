#pragma once

#include <optional>
#include <string>

#include "core/domain/sync_state.hpp"

namespace quillset {

// True when a change queued for a path no longer stands against the file
// found there (`found_hash`; none when there is none): a deletion of a file
// that is back, or an edit of a file that holds its base again.
bool is_stale_change(const PendingChange& change, const std::optional<std::string>& base_hash,
                     const std::optional<std::string>& found_hash);

}  // namespace quillset
