#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace quillset {

// The shared pool that runs the program's blocking work (commands, tray tasks,
// sign-ins). A task never waits for a free worker: when every worker is busy a
// new one starts, so a handful of tasks stuck on a slow server cannot hold up
// the next one. Idle workers wait for more work; the pool is never joined, so
// the process may end while tasks still run.
class TaskPool {
public:
    TaskPool() = default;
    TaskPool(const TaskPool&) = delete;
    TaskPool& operator=(const TaskPool&) = delete;

    void submit(std::move_only_function<void()> task);

    // How many workers exist (busy or idle).
    std::size_t worker_count() const;

    // The program's one pool; never destroyed.
    static TaskPool& shared();

private:
    void work();

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::move_only_function<void()>> queue_;
    std::size_t workers_ = 0;
    std::size_t idle_ = 0;
};

}  // namespace quillset
