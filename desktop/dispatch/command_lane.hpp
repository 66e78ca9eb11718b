#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "core/common/task_pool.hpp"

namespace quillset {

// Runs synchronous commands off the window's thread one at a time, in the
// order they came, each answer handed over on the window's thread before the
// next command's. While anything is queued, running or unanswered here, the
// caller's later synchronous commands must come here too, so that no answer
// overtakes an earlier one. Idle, it holds no thread.
class CommandLane : public std::enable_shared_from_this<CommandLane> {
public:
    explicit CommandLane(TaskPool& pool) : pool_(&pool) {}

    // Whether something queued here has not been answered yet. Asked on the
    // thread that queues; only that thread adds work, so a false stays false
    // until it queues again.
    bool busy() const;

    // Queues `work`, which runs on a worker of the pool after everything
    // queued before it and answers through `deliver`, a function that hands
    // the answer over on the window's thread.
    void queue(std::move_only_function<void()> work);

    // Marks one queued item answered; called where `deliver` ran.
    void answered();

private:
    void drain();

    TaskPool* pool_;
    mutable std::mutex mutex_;
    std::deque<std::move_only_function<void()>> queue_;
    bool draining_ = false;
    std::size_t unanswered_ = 0;
};

}  // namespace quillset
