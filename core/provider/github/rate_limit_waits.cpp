#include "core/provider/github/rate_limit_waits.hpp"

namespace quillset {

void RateLimitWaits::set_listener(Listener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

bool RateLimitWaits::take(std::chrono::seconds wait) {
    Listener listener;
    {
        std::lock_guard lock(mutex_);
        if (wait > left_) return false;
        left_ -= wait;
        listener = listener_;
    }
    if (listener) listener(wait);
    return true;
}

}  // namespace quillset
