#include "core/domain/stale_change.hpp"

namespace quillset {

bool is_stale_change(const PendingChange& change, const std::optional<std::string>& base_hash,
                     const std::optional<std::string>& found_hash) {
    if (!found_hash) return false;
    return change.change_type == ChangeType::Delete || (base_hash && *base_hash == *found_hash);
}

}  // namespace quillset
