#pragma once

#include <chrono>
#include <mutex>
#include <vector>

#include "core/common/time.hpp"

namespace quillset::testing {

// A clock that only moves when a test moves it.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp::from_unix(1'767'225'600)) : now_(start) {}  // 2026-01-01

    Timestamp now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(Timestamp time) {
        std::lock_guard lock(mutex_);
        now_ = time;
    }
    void advance(std::chrono::nanoseconds delta) {
        std::lock_guard lock(mutex_);
        now_ = now_.plus(delta);
    }

private:
    mutable std::mutex mutex_;
    Timestamp now_;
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
