#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/common/time.hpp"
#include "core/common/waitable_clock.hpp"

namespace quillset::testing {

// A clock that only moves when a test moves it. Timed waits follow it: a wait
// ends when the clock is set to or past its deadline, and `next_wait` tells a
// test which deadlines the code under test is waiting for.
class ManualClock final : public WaitableClock {
public:
    explicit ManualClock(Timestamp start = Timestamp::from_unix(1'767'225'600)) : now_(start) {}  // 2026-01-01

    Timestamp now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Timestamp time) {
        {
            std::lock_guard lock(mutex_);
            now_ = time;
        }
        wake_waiters();
    }
    void advance(std::chrono::nanoseconds delta) {
        {
            std::lock_guard lock(mutex_);
            now_ = now_.plus(delta);
        }
        wake_waiters();
    }

    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Timestamp deadline,
                    const std::function<bool()>& ready) const override {
        auto waiter = std::make_shared<Waiter>();
        waiter->mutex = lock.mutex();
        waiter->wake = &wake;
        // The caller's lock is never held while the registry's is taken, so
        // moving the clock (registry, then the caller's mutex) cannot deadlock.
        lock.unlock();
        {
            std::lock_guard registry(waiters_mutex_);
            waiters_.push_back(waiter);
            started_.push_back(deadline);
        }
        wait_started_.notify_all();
        lock.lock();
        while (!ready() && now() < deadline) wake.wait(lock);
        lock.unlock();
        {
            std::lock_guard guard(waiter->guard);
            waiter->alive = false;
        }
        {
            std::lock_guard registry(waiters_mutex_);
            std::erase(waiters_, waiter);
        }
        lock.lock();
        return now() >= deadline;
    }

    // The deadline of the next timed wait begun on this clock, in the order
    // the waits began (each reported once); absent when none begins within
    // `patience` of real time, which only guards a failing test from hanging.
    std::optional<Timestamp> next_wait(std::chrono::milliseconds patience = std::chrono::seconds(20)) {
        std::unique_lock registry(waiters_mutex_);
        if (!wait_started_.wait_for(registry, patience, [&] { return !started_.empty(); })) return std::nullopt;
        const Timestamp deadline = started_.front();
        started_.pop_front();
        return deadline;
    }

private:
    struct Waiter {
        std::mutex guard;  // held while `alive` is read or cleared
        bool alive = true;
        std::mutex* mutex = nullptr;
        std::condition_variable* wake = nullptr;
    };

    void wake_waiters() {
        std::vector<std::shared_ptr<Waiter>> waiters;
        {
            std::lock_guard registry(waiters_mutex_);
            waiters = waiters_;
        }
        for (const auto& waiter : waiters) {
            std::lock_guard guard(waiter->guard);
            if (!waiter->alive) continue;
            // Taking the waiter's mutex orders this wake-up after its last look at the time.
            std::lock_guard caller(*waiter->mutex);
            waiter->wake->notify_all();
        }
    }

    mutable std::mutex mutex_;
    Timestamp now_;
    mutable std::mutex waiters_mutex_;
    mutable std::condition_variable wait_started_;
    mutable std::vector<std::shared_ptr<Waiter>> waiters_;
    mutable std::deque<Timestamp> started_;
};

// Follows the sleeps of a loop that waits on a manual clock, one at a time.
class LoopSleeps {
public:
    explicit LoopSleeps(ManualClock& clock) : clock_(&clock) {}

    // The sleep the loop has begun next, measured from now; none when it waits
    // without a deadline. Throws when the loop begins none.
    std::optional<std::chrono::seconds> next() {
        const auto deadline = clock_->next_wait();
        if (!deadline) throw std::runtime_error("the loop never went to sleep again");
        deadline_ = *deadline;
        if (*deadline == Timestamp::max_value()) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::seconds>(deadline->since(clock_->now()));
    }
    // Lets the sleep last answered run out, then answers the one after it.
    std::optional<std::chrono::seconds> wake_and_next() {
        clock_->set(deadline_);
        return next();
    }
    Timestamp deadline() const { return deadline_; }

private:
    ManualClock* clock_;
    Timestamp deadline_;
};

// Records every requested pause and returns at once; moves a ManualClock along if given one.
class RecordingSleeper final : public Sleeper {
public:
    explicit RecordingSleeper(ManualClock* clock = nullptr) : clock_(clock) {}

    void sleep_for(std::chrono::nanoseconds duration) override {
        std::lock_guard lock(mutex_);
        pauses_.push_back(duration);
        if (clock_ != nullptr) clock_->advance(duration);
    }
    std::vector<std::chrono::nanoseconds> pauses() const {
        std::lock_guard lock(mutex_);
        return pauses_;
    }

private:
    mutable std::mutex mutex_;
    ManualClock* clock_;
    std::vector<std::chrono::nanoseconds> pauses_;
};

}  // namespace quillset::testing
