/*
 * Keeps work in order by having at most one drain task on the pool, which empties the queue from
 * the front and then ends.
 */
#include "desktop/dispatch/command_lane.hpp"

#include <utility>

namespace quillset {

bool CommandLane::busy() const {
    std::lock_guard lock(mutex_);
    return unanswered_ > 0;
}

void CommandLane::queue(std::move_only_function<void()> work) {
    std::lock_guard lock(mutex_);
    ++unanswered_;
    queue_.push_back(std::move(work));
    if (draining_) return;
    draining_ = true;
    pool_->submit([self = shared_from_this()] { self->drain(); });
}

void CommandLane::answered() {
    std::lock_guard lock(mutex_);
    --unanswered_;
}

void CommandLane::drain() {
    for (;;) {
        std::move_only_function<void()> work;
        {
            std::lock_guard lock(mutex_);
            if (queue_.empty()) {
                // Cleared under the same lock that saw the queue empty, so work added later finds
                // no drain running and submits a new one.
                draining_ = false;
                return;
            }
            work = std::move(queue_.front());
            queue_.pop_front();
        }
        work();
    }
}

}  // namespace quillset
