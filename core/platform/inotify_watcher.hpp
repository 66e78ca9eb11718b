#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <variant>

#include "core/common/channel.hpp"
#include "core/common/error.hpp"

namespace quillset {

// Something changed at this absolute path (watched folder + "/" + name), as
// bytes; turning it into text is the receiver's business.
struct WatchedPathChanged {
    std::string path;
    bool operator==(const WatchedPathChanged&) const = default;
};

// The watcher met a failure it cannot report to a caller; the text is for the user.
struct WatchError {
    std::string message;
    bool operator==(const WatchError&) const = default;
};

// Events were lost: every registered root has to be looked at again. The
// watches are already back in step when this arrives.
struct WatchRescanNeeded {
    bool operator==(const WatchRescanNeeded&) const = default;
};

using WatchNotification = std::variant<WatchedPathChanged, WatchError, WatchRescanNeeded>;

// The three inotify calls, replaceable so tests can make them fail (as root the
// kernel limits are hard to reach). Each answers like the system call: -1 with
// errno set on failure. `add_watch` and `remove_watch` are called from the
// caller's thread and from the reader thread.
struct InotifyCalls {
    std::function<int(int flags)> init;
    std::function<int(int fd, const char* path, std::uint32_t mask)> add_watch;
    std::function<int(int fd, int wd)> remove_watch;
};

InotifyCalls system_inotify_calls();

// Counts the notifications sent so far. Readers need no lock to look at the
// count, and can wait a bounded time for it to grow.
class ArrivalSignal {
public:
    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    // Blocks until the count exceeds `seen` or `timeout` has passed; answers the count.
    std::uint64_t wait_beyond(std::uint64_t seen, std::chrono::milliseconds timeout) const;
    // Blocks until the count exceeds `seen`, without a time limit; answers the count.
    std::uint64_t wait_beyond(std::uint64_t seen) const;
    void notify();

private:
    std::atomic<std::uint64_t> count_{0};
    mutable std::mutex mutex_;
    mutable std::condition_variable grown_;
};

// Recursive inotify watches over registered roots. One reader thread
// ("qs-inotify") sleeps in poll on the inotify descriptor and an eventfd that
// only stops it, keeps the watches in step with folders created, moved and
// deleted, and sends every change into the channel. It never waits on the
// receiver and never polls the file system.
//
// Folders are never entered through a link, nor twice (by device and inode);
// build and dependency folders (".git", "node_modules", ...) get no watch,
// since nothing below them is ever tracked. Roots may nest: a watch stays
// while any registered root needs it.
//
// Movable; the reader thread works on shared internals, never on the handle.
// Every operation may be called from any thread.
class InotifyWatcher {
public:
    // EMFILE gives "inotify instance limit reached (fs.inotify.max_user_instances = <n>)";
    // other failures carry the system's text. The error's message is the cause alone.
    static Result<InotifyWatcher> create(Sender<WatchNotification> sender,
                                         InotifyCalls calls = system_inotify_calls());

    InotifyWatcher(InotifyWatcher&&) noexcept;
    InotifyWatcher& operator=(InotifyWatcher&&) noexcept;
    ~InotifyWatcher();  // stops and joins the reader

    // Watches `root` (an absolute canonical folder path) and every folder below
    // it. Adding a root again walks it again. On failure no watch is left that
    // only this root needed; the error's message is the cause: the system's
    // text, or "inotify watch limit reached (fs.inotify.max_user_watches = <n>);
    // raise it with sysctl".
    Result<void> add_root(const std::string& root);

    // Releases a root's watches that no other root needs. False when the root
    // was not registered.
    bool remove_root(const std::string& root);

    // Kernel watches in use.
    std::size_t watch_count() const;

    std::shared_ptr<const ArrivalSignal> arrivals() const;

    // Reads, on the caller's thread, every event the kernel holds for this
    // watcher now and sends its notifications, as the reader would: a change
    // made before the call is in the channel when it returns, however late
    // the reader wakes. Also while the reader is held.
    void read_waiting_events();

    // Test hook: while held, the reader leaves events in the kernel's queue, so a
    // test can overflow it. A hold returns once the reader has finished any
    // batch it was reading.
    void hold_reader(bool held);

    struct State;

private:
    explicit InotifyWatcher(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace quillset
