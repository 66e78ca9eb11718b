#pragma once

#include <chrono>
#include <functional>
#include <mutex>

namespace quillset {

// How long one operation (a sync, a command) may wait for GitHub's rate limit
// in all, across every call it makes: about a minute. A call whose wait would
// go past it ends with the rate-limit error, which says when to try again, and
// the caller's own retry (the scheduler's) takes over from there. Shared by
// the calls of one provider; safe to use from several threads.
class RateLimitWaits {
public:
    static constexpr std::chrono::seconds kAllowance{60};
    using Listener = std::function<void(std::chrono::seconds wait)>;

    explicit RateLimitWaits(std::chrono::seconds allowance = kAllowance) : left_(allowance) {}

    // Told of each wait before it is taken, so the waiting shows as waiting.
    void set_listener(Listener listener);
    // Takes `wait` from what is left and tells the listener; false, taking
    // nothing, when the wait does not fit in what is left.
    bool take(std::chrono::seconds wait);

private:
    std::mutex mutex_;
    std::chrono::seconds left_;
    Listener listener_;
};

}  // namespace quillset
