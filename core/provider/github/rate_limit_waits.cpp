#include "core/provider/github/rate_limit_waits.hpp"

namespace quillset {

RateLimitWaits::RateLimitWaits(std::chrono::seconds allowance) : allowance_(std::make_shared<Allowance>()) {
    allowance_->left = allowance;
}

std::shared_ptr<RateLimitWaits> RateLimitWaits::drawing_on(const RateLimitWaits& shared) {
    return std::shared_ptr<RateLimitWaits>(new RateLimitWaits(shared.allowance_));
}

void RateLimitWaits::set_listener(Listener listener) {
    std::lock_guard lock(listener_mutex_);
    listener_ = std::move(listener);
}

bool RateLimitWaits::take(std::chrono::seconds wait) {
    {
        std::lock_guard lock(allowance_->mutex);
        if (wait > allowance_->left) return false;
        allowance_->left -= wait;
    }
    Listener listener;
    {
        std::lock_guard lock(listener_mutex_);
        listener = listener_;
    }
    if (listener) listener(wait);
    return true;
}

}  // namespace quillset
