#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/error.hpp"
#include "core/common/guarded.hpp"
#include "core/common/time.hpp"
#include "core/domain/diagnostics.hpp"
#include "core/domain/sync_state.hpp"
#include "core/platform/inotify_watcher.hpp"
#include "core/storage/sqlite.hpp"

namespace quillset {

// A changed path waiting for the next flush: (project id, relative path).
struct PendingEventKey {
    std::string project_id;
    std::string relative_path;
    auto operator<=>(const PendingEventKey&) const = default;
};

// The changed paths recorded since the last flush, one entry per key. The
// debounce interval is kept for reference only: a flush takes every entry.
class PendingEventQueue {
public:
    explicit PendingEventQueue(std::chrono::milliseconds debounce_interval) : debounce_interval_(debounce_interval) {}

    void record_pending_change(std::string_view project_id, std::string_view relative_path);
    // Every recorded key; the queue is empty afterwards.
    std::vector<PendingEventKey> take_pending_changes();

    std::chrono::milliseconds debounce_interval() const { return debounce_interval_; }

private:
    std::mutex mutex_;
    std::set<PendingEventKey> entries_;
    std::chrono::milliseconds debounce_interval_;
};

// Turns changes inside registered project folders into pending changes. The
// inotify reader only fills an unbounded channel; nothing is evaluated until a
// flush, which drains the channel and evaluates each changed path once.
//
// Movable: the reader thread works on shared internals, never on the handle.
// The caller serialises operations (the container's watcher lock) and, for a
// flush or the health, holds the database lock first.
class FileWatcher {
public:
    // "INTERNAL_ERROR" "Failed to initialize native watcher: <cause>" when
    // inotify cannot be set up. `calls` and `clock` are seams for tests.
    static Result<FileWatcher> create(std::chrono::milliseconds debounce_interval,
                                      InotifyCalls calls = system_inotify_calls(),
                                      const Clock& clock = SystemClock::instance());

    FileWatcher(FileWatcher&&) noexcept;
    FileWatcher& operator=(FileWatcher&&) noexcept;
    ~FileWatcher();

    // Watches the folder's canonical form and everything below it. Errors:
    // "VALIDATION_ERROR" "Cannot watch non-existent project directory: <folder>",
    // "IO_ERROR" "Failed to canonicalize project path: <cause>", and "IO_ERROR"
    // "Watcher failed to watch path <root>: <cause>" (state error, last error set).
    // An id registered before under another folder stops watching that one.
    Result<void> watch_project(std::string_view project_id, const std::string& folder);
    // False when the id was not registered.
    bool unwatch_project(std::string_view project_id);

    // Drains the notifications that arrived, and the events the kernel holds
    // that the reader has not read yet, and evaluates every changed path.
    // Answers the pending changes produced, in processing order; when
    // evaluations failed, the first error, after every other path was evaluated.
    Result<std::vector<PendingChange>> flush_events(sqlite::Connection& connection);
    // Records the changed paths of every notification that has arrived and of
    // every event the kernel holds; never waits for more.
    void drain_native_events(sqlite::Connection& connection);

    WatcherHealth health(sqlite::Connection& connection) const;

    // Grows with every notification the reader sends; a pump can skip idle passes.
    std::shared_ptr<const ArrivalSignal> arrivals() const;
    std::chrono::milliseconds debounce_interval() const;

    // Test hook: while held, the reader leaves events in the kernel's queue.
    void hold_reader(bool held);

    struct Internals;

private:
    explicit FileWatcher(std::unique_ptr<Internals> internals);

    std::unique_ptr<Internals> internals_;
};

// The container's slot for the one watcher; empty when there is none.
using WatcherSlot = Guarded<std::optional<FileWatcher>>;

}  // namespace quillset
