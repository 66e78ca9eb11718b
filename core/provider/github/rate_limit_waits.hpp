#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

namespace quillset {

// How long one operation (a sync, a command) may wait for GitHub's rate limit
// in all, across every call it makes: about a minute. A call whose wait would
// go past it ends with the rate-limit error, which says when to try again, and
// the caller's own retry (the scheduler's) takes over from there. Shared by
// the calls of one operation; safe to use from several threads.
class RateLimitWaits {
public:
    static constexpr std::chrono::seconds kAllowance{60};
    using Listener = std::function<void(std::chrono::seconds wait)>;

    explicit RateLimitWaits(std::chrono::seconds allowance = kAllowance);

    // Waits with a listener of their own that draw on `shared`'s allowance:
    // a provider made within a command waits out of the command's minute.
    static std::shared_ptr<RateLimitWaits> drawing_on(const RateLimitWaits& shared);

    // Told of each wait before it is taken, so the waiting shows as waiting.
    void set_listener(Listener listener);
    // Takes `wait` from what is left and tells the listener; false, taking
    // nothing, when the wait does not fit in what is left.
    bool take(std::chrono::seconds wait);

private:
    struct Allowance {
        std::mutex mutex;
        std::chrono::seconds left;
    };

    explicit RateLimitWaits(std::shared_ptr<Allowance> allowance) : allowance_(std::move(allowance)) {}

    std::shared_ptr<Allowance> allowance_;
    std::mutex listener_mutex_;
    Listener listener_;
};

}  // namespace quillset
