#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/common/json/enums.hpp"
#include "core/common/time.hpp"
#include "core/domain/project.hpp"

namespace quillset {

// Whether the application considers itself online; the front end reports it.
enum class NetworkState : std::uint8_t { Online, Offline };

// "online", "offline"; the same texts in JSON.
std::string_view to_text(NetworkState state);
const json::EnumTexts<NetworkState>& json_enum_texts(json::EnumTag<NetworkState>);

// The whole seconds from `from` to `to`, truncated toward zero (4.7 s is 4,
// -0.5 s is 0). Exact over the whole 0..9999 range, where a nanosecond
// difference would overflow.
std::int64_t whole_seconds_between(Timestamp from, Timestamp to);

// A pause counts only while its end lies ahead; a pause that has run out is no pause.
bool is_paused(const Project& project, Timestamp now);

// The retry state of one project after failed scheduled syncs.
struct SyncBackoff {
    std::uint32_t consecutive_failures = 0;
    std::optional<Timestamp> last_failure_at;
    std::optional<Timestamp> next_retry_at;
    std::uint64_t base_delay_secs = 2;
    std::uint64_t max_delay_secs = 300;
    double multiplier = 2.0;

    bool operator==(const SyncBackoff&) const = default;
};

// The scheduler's in-memory state, one per application; nothing of it is
// stored, so a restart begins online with empty maps. These rules do no
// input or output and take no locks: the caller holds the state's lock.
class SchedulerState {
public:
    NetworkState network_state = NetworkState::Online;
    // Created by a project's first failure, reset (never removed) by a success.
    std::map<std::string, SyncBackoff, std::less<>> backoffs;
    // The time of each project's last successful scheduled sync.
    std::map<std::string, Timestamp, std::less<>> last_runs;

    // Answers the retry delay in whole seconds: 2, 4, 8 ... 256, then 300.
    std::uint64_t record_failure(std::string_view project_id, Timestamp now);
    void record_success(std::string_view project_id, Timestamp now);
    // A project newly registered, bound or relinked starts over: no last run,
    // so an interval project is due at once, and no retry wait.
    void start_over(std::string_view project_id);
    // After a change of storage the failures seen against the old store say
    // nothing about the new one: every retry wait ends, the counts restart.
    void end_retry_waits();

    // `has_pending_changes`: the project has at least one queued change, of any status.
    bool is_due(const Project& project, bool has_pending_changes, Timestamp now) const;

    // How long the scheduler sleeps before it looks again, in whole seconds
    // from 1 to 3600: until the first moment an enabled project can be due by
    // itself, once its pause, its retry wait and its interval have all run
    // out; 60 while an immediate project's changes are still queued after the
    // run that should have taken them. None while nothing can become due
    // before a command wakes the scheduler: offline, or no such project.
    // Every change that can make a project due sends one.
    std::optional<std::uint64_t> next_delay(std::span<const Project> projects, Timestamp now,
                                            const std::function<bool(const Project&)>& has_pending_changes) const;

    const SyncBackoff* backoff_for(std::string_view project_id) const;
    std::optional<Timestamp> last_run_of(std::string_view project_id) const;
};

}  // namespace quillset
