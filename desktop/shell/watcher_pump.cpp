/*
 * Turns file watcher arrivals into page events on one detached thread. The arrival signal is
 * fetched once under the watcher slot's lock, and the thread then loops over waiting, holding,
 * reading the count and flushing the container.
 */
#include "desktop/shell/watcher_pump.hpp"

#include <memory>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace quillset {

void start_watcher_pump(CoreServiceContainer container, ShellControl& shell) {
    std::shared_ptr<const ArrivalSignal> arrivals;
    {
        WatcherSlot& slot = container.watcher();
        std::lock_guard lock(slot.mutex);
        // Shared ownership lets the thread keep the signal after the lock is released.
        if (slot.value) arrivals = slot.value->arrivals();
    }
    if (!arrivals) return;
    // The shell is held by reference and the loop has no exit, so the shell must outlive the
    // thread.
    std::thread pump([container = std::move(container), arrivals = std::move(arrivals), &shell] {
        std::uint64_t seen = arrivals->count();
        for (;;) {
            arrivals->wait_beyond(seen);
            std::this_thread::sleep_for(kWatcherPumpHold);
            // Read before the flush: whatever arrives during it is flushed next time.
            seen = arrivals->count();
            auto changes = container.flush_watcher_events();
            if (changes && !changes->empty()) shell.emit_event("context-changed", "null");
        }
    });
    ::pthread_setname_np(pump.native_handle(), "qs-watch-pump");
    pump.detach();
}

}  // namespace quillset
