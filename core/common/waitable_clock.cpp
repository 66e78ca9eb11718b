#include "core/common/waitable_clock.hpp"

#include <algorithm>
#include <chrono>

namespace quillset {
namespace {

// Longer waits are taken in steps, so the monotonic deadline cannot overflow.
constexpr std::chrono::nanoseconds kLongestStep = std::chrono::hours(24 * 365);

}  // namespace

Timestamp SystemWaitableClock::now() const { return SystemClock::instance().now(); }

bool SystemWaitableClock::wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake,
                                     Timestamp deadline, const std::function<bool()>& ready) const {
    const std::chrono::nanoseconds remaining = deadline.since(now());
    if (remaining <= std::chrono::nanoseconds::zero()) return true;
    const std::chrono::nanoseconds step = std::min(remaining, kLongestStep);
    const bool woken = wake.wait_until(lock, std::chrono::steady_clock::now() + step, ready);
    return !woken && step == remaining;
}

const SystemWaitableClock& SystemWaitableClock::instance() {
    static const SystemWaitableClock clock;
    return clock;
}

}  // namespace quillset
