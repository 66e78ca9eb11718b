#include "core/sync/conflict_notification.hpp"

#include <string>

#include <fmt/format.h>

namespace quillset {

namespace {
constexpr std::uint8_t kConflictKind = 0;
constexpr std::uint8_t kConflictPriority = 2;
}  // namespace

Notification build_conflict_notification(std::string_view project_id, std::string_view project_name,
                                         std::string_view first_conflict_path, std::uint64_t conflict_count,
                                         const Clock& clock) {
    const std::string body =
        conflict_count < 2
            ? fmt::format("Conflict detected in '{}'. Manual resolution required.", first_conflict_path)
            : fmt::format("Conflict detected in '{}' and {} other file(s). Manual resolution required.",
                          first_conflict_path, conflict_count - 1);
    return Notification::create(kConflictKind, fmt::format("Sync Conflict: {}", project_name), body,
                                std::string(project_id), std::string(project_name), kConflictPriority, clock);
}

}  // namespace quillset
