#include "core/common/task_pool.hpp"

#include <thread>

#include <pthread.h>

namespace quillset {

void TaskPool::submit(std::move_only_function<void()> task) {
    bool start_worker = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(task));
        if (idle_ < queue_.size()) {
            ++workers_;
            start_worker = true;
        }
    }
    if (start_worker) {
        std::thread worker([this] { work(); });
        ::pthread_setname_np(worker.native_handle(), "qs-pool");
        worker.detach();
    } else {
        ready_.notify_one();
    }
}

std::size_t TaskPool::worker_count() const {
    std::lock_guard lock(mutex_);
    return workers_;
}

void TaskPool::work() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        ready_.wait(lock, [this] { return !queue_.empty(); });
        --idle_;
        auto task = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        task();
        task = nullptr;  // what the task owns goes before the worker waits again
        lock.lock();
    }
}

TaskPool& TaskPool::shared() {
    static auto* pool = new TaskPool();  // outlives every detached worker
    return *pool;
}

}  // namespace quillset
