#pragma once

#include <cstdint>
#include <string_view>

#include "core/common/time.hpp"
#include "core/domain/canonical_sync.hpp"

namespace quillset {

// One notification for all conflicts of a sync, naming the first.
Notification build_conflict_notification(std::string_view project_id, std::string_view project_name,
                                         std::string_view first_conflict_path, std::uint64_t conflict_count,
                                         const Clock& clock = SystemClock::instance());

}  // namespace quillset
