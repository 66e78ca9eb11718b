/*
 * Decides when projects sync by themselves and how long the scheduler may sleep in between.
 * Outcomes go into two maps keyed by project id: a failure sets a growing retry wait, a success
 * stores the run time and clears that wait. is_due and next_delay read these maps together with
 * the network state and the project's switch, pause and policy, one answering for this moment, the
 * other for the time ahead. A new condition that holds a project back belongs in both, or the loop
 * could wake for a project that is still held.
 */
#include "core/domain/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quillset {
namespace {

constexpr std::uint32_t kMaxBackoffExponent = 30;
constexpr std::uint64_t kIdleDelaySecs = 60;
constexpr std::uint64_t kLongestDelaySecs = 3600;

// Rounded half away from zero; beyond the 64-bit range it saturates.
std::uint64_t to_whole_seconds(double seconds) {
    const double rounded = std::round(seconds);
    // NaN fails every comparison, so the negated test catches it before the cast.
    if (!(rounded > 0.0)) return 0;  // also NaN
    // The literal is 2^64, the first value past the range; casting it or anything larger would be
    // undefined.
    if (rounded >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(rounded);
}

std::uint64_t backoff_delay(const SyncBackoff& backoff) {
    // Needs at least one counted failure, because the unsigned subtraction wraps at zero;
    // record_failure counts before it calls. With the defaults, the ninth failure gives 2 * 2^8 =
    // 512, which the cap below cuts to 300.
    const std::uint32_t exponent = std::min(backoff.consecutive_failures - 1, kMaxBackoffExponent);
    const double delay = static_cast<double>(backoff.base_delay_secs) * std::pow(backoff.multiplier, exponent);
    return std::min(to_whole_seconds(delay), backoff.max_delay_secs);
}

// Seconds of a delay as a time offset; delays are at most a few hundred seconds,
// the clamp only keeps the conversion defined.
std::int64_t as_offset(std::uint64_t seconds) {
    return static_cast<std::int64_t>(std::min<std::uint64_t>(seconds, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::string_view to_text(NetworkState state) { return json::enum_text(state); }

const json::EnumTexts<NetworkState>& json_enum_texts(json::EnumTag<NetworkState>) {
    static const json::EnumTexts<NetworkState> texts(
        {{NetworkState::Online, "online"}, {NetworkState::Offline, "offline"}});
    return texts;
}

std::int64_t whole_seconds_between(Timestamp from, Timestamp to) {
    std::int64_t seconds = to.unix_seconds() - from.unix_seconds();
    // When the sub-second part has the opposite sign to the seconds, one second too many was
    // counted. From 0.7 to 5.2 the fields give 5 and -0.5, so 4; from 0 to -0.5 they give -1 and
    // +0.5, so 0.
    const std::int64_t nanos = static_cast<std::int64_t>(to.subsec_nanos()) - from.subsec_nanos();
    if (seconds > 0 && nanos < 0) seconds -= 1;
    if (seconds < 0 && nanos > 0) seconds += 1;
    return seconds;
}

bool is_paused(const Project& project, Timestamp now) {
    return project.paused_until.has_value() && *project.paused_until > now;
}

std::uint64_t SchedulerState::record_failure(std::string_view project_id, Timestamp now) {
    auto found = backoffs.find(project_id);
    if (found == backoffs.end()) found = backoffs.emplace(std::string(project_id), SyncBackoff{}).first;
    SyncBackoff& backoff = found->second;
    // Stops at the largest count: wrapping to zero would restart the delays at their shortest.
    if (backoff.consecutive_failures < std::numeric_limits<std::uint32_t>::max()) ++backoff.consecutive_failures;
    backoff.last_failure_at = now;
    const std::uint64_t delay = backoff_delay(backoff);
    backoff.next_retry_at = now.plus_seconds(as_offset(delay));
    return delay;
}

void SchedulerState::record_success(std::string_view project_id, Timestamp now) {
    last_runs.insert_or_assign(std::string(project_id), now);
    // Only an existing entry is reset, so a project that never failed gets none.
    if (auto found = backoffs.find(project_id); found != backoffs.end()) found->second = SyncBackoff{};
}

void SchedulerState::start_over(std::string_view project_id) {
    if (auto found = last_runs.find(project_id); found != last_runs.end()) last_runs.erase(found);
    if (auto found = backoffs.find(project_id); found != backoffs.end()) found->second = SyncBackoff{};
}

void SchedulerState::end_retry_waits() {
    for (auto& entry : backoffs) entry.second = SyncBackoff{};
}

// Null means no failure was ever recorded. The pointer leads into the map, so later record calls
// change what it shows.
const SyncBackoff* SchedulerState::backoff_for(std::string_view project_id) const {
    const auto found = backoffs.find(project_id);
    return found == backoffs.end() ? nullptr : &found->second;
}

std::optional<Timestamp> SchedulerState::last_run_of(std::string_view project_id) const {
    const auto found = last_runs.find(project_id);
    if (found == last_runs.end()) return std::nullopt;
    return found->second;
}

bool SchedulerState::is_due(const Project& project, bool has_pending_changes, Timestamp now) const {
    if (network_state == NetworkState::Offline) return false;
    if (!project.sync_enabled || is_paused(project, now)) return false;
    // The wait ends at the retry time itself, as only a later time holds the project back.
    if (const SyncBackoff* backoff = backoff_for(project.id);
        backoff != nullptr && backoff->next_retry_at && *backoff->next_retry_at > now) {
        return false;
    }
    switch (project.sync_policy.kind) {
        case SyncPolicy::Kind::Manual:
            return false;
        case SyncPolicy::Kind::Immediate:
            return has_pending_changes;
        case SyncPolicy::Kind::Interval: {
            if (project.sync_policy.seconds == 0) return false;
            const auto last_run = last_run_of(project.id);
            if (!last_run) return true;
            const std::int64_t elapsed = whole_seconds_between(*last_run, now);
            // The sign is tested first: after a clock set back, a negative value cast to unsigned
            // would look like a huge elapsed time.
            return elapsed >= 0 && static_cast<std::uint64_t>(elapsed) >= project.sync_policy.seconds;
        }
    }
    return false;
}

std::optional<std::uint64_t> SchedulerState::next_delay(
    std::span<const Project> projects, Timestamp now,
    const std::function<bool(const Project&)>& has_pending_changes) const {
    if (network_state == NetworkState::Offline) return std::nullopt;

    const auto seconds_until = [&](Timestamp when) {
        // Truncation can give 0 for a wait of under a second; the minimum of 1 is applied at the
        // end.
        return static_cast<std::uint64_t>(std::max<std::int64_t>(whole_seconds_between(now, when), 0));
    };
    std::optional<std::uint64_t> shortest;
    for (const Project& project : projects) {
        const SyncPolicy& policy = project.sync_policy;
        const bool interval = policy.kind == SyncPolicy::Kind::Interval && policy.seconds > 0;
        const bool waiting = policy.kind == SyncPolicy::Kind::Immediate && has_pending_changes(project);
        // Anything else becomes due only through a command or a new change, which wake the loop.
        if (!project.sync_enabled || !(interval || waiting)) continue;

        // The project can be due once everything holding it back has passed:
        // its pause, its retry wait and, for an interval, the interval itself.
        std::optional<std::uint64_t> held;
        // Takes the maximum, since all holds must have passed: a retry in 32 s with the interval
        // already over gives 32. Across projects the minimum counts instead.
        const auto hold_until = [&](std::uint64_t seconds) { held = std::max(held.value_or(0), seconds); };
        if (is_paused(project, now)) {
            // A pause "until resumed" ends with a command.
            if (*project.paused_until == Timestamp::max_value()) continue;
            hold_until(seconds_until(*project.paused_until));
        }
        if (const SyncBackoff* backoff = backoff_for(project.id);
            backoff != nullptr && backoff->next_retry_at && *backoff->next_retry_at > now) {
            hold_until(seconds_until(*backoff->next_retry_at));
        }
        if (interval) {
            std::uint64_t remaining = 0;  // never run: due at once
            if (const auto last_run = last_run_of(project.id)) {
                const auto elapsed =
                    static_cast<std::uint64_t>(std::max<std::int64_t>(whole_seconds_between(*last_run, now), 0));
                // Compared before subtracting, because an overdue interval would wrap the unsigned
                // difference.
                remaining = policy.seconds > elapsed ? policy.seconds - elapsed : 0;
            }
            hold_until(remaining);
        } else if (!held) {
            // Changes still queued after the run that should have taken them: looked at again in a while.
            held = kIdleDelaySecs;
        }
        // The starting value doubles as the upper limit: with 7200 s left, a project still yields
        // 3600. The lower limit of 1 keeps the loop from spinning.
        shortest = std::min(shortest.value_or(kLongestDelaySecs), std::max<std::uint64_t>(*held, 1));
    }
    return shortest;
}

}  // namespace quillset
