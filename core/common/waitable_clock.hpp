#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

#include "core/common/time.hpp"

namespace quillset {

// A clock that timed waits follow. A wait on a condition variable ends when
// the waiter is woken and ready, or when this clock reaches the deadline; a
// manual clock in tests ends such waits exactly when it is moved.
class WaitableClock : public Clock {
public:
    // Blocks on `wake`, whose mutex `lock` holds, until `ready()` (checked
    // with the lock held) answers true or this clock reaches `deadline`, and
    // answers whether the deadline has been reached. It may release the lock
    // meanwhile and may return early: callers check their condition again,
    // as after any wake-up.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Timestamp deadline,
                            const std::function<bool()>& ready) const = 0;
};

// The system's UTC time. A wait runs on the monotonic clock for the time that
// is left when it begins, so moving the wall clock does not cut it short.
class SystemWaitableClock final : public WaitableClock {
public:
    Timestamp now() const override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& wake, Timestamp deadline,
                    const std::function<bool()>& ready) const override;
    static const SystemWaitableClock& instance();
};

}  // namespace quillset
