/*
 * Turns raw file notifications into evaluated pending changes for registered project folders.
 * Notifications wait in a channel until a drain assigns each path to the project with the deepest
 * matching root, filters it by that project's tracking rules and records a key in the queue. A
 * flush drains first, then takes the keys and evaluates each one against the database.
 * Registrations, state, last event and last error sit behind separate mutexes, and no two of them
 * are held together. Registering a folder adds its native watches before the map entry is written,
 * so a refused folder never becomes an entry.
 */
#include "core/service/file_watcher.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <variant>

#include <sys/stat.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/unicode.hpp"
#include "core/domain/change_evaluation.hpp"
#include "core/domain/validation.hpp"
#include "core/logging/log.hpp"
#include "core/platform/context_presets.hpp"
#include "core/service/context_change.hpp"
#include "core/storage/repository/file_state_repo.hpp"
#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/tracked_context_repo.hpp"
#include "core/sync/context_walk.hpp"

namespace quillset {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kWatcherLogTarget = "quillset_core::watcher";

// Roots are compared as plain strings, so two spellings of one folder must already have become the
// same canonical path before they are stored here.
struct WatchedProject {
    std::string project_id;
    std::string root;  // canonical, as bytes
};

using WatchedProjects = std::map<std::string, WatchedProject, std::less<>>;

// What a drain reads of a project, once: its tracking rules and the paths that have a file state.
struct TrackingRules {
    // Relative paths of the active tracked contexts; inactive rows are left out when the rules are
    // loaded.
    std::vector<std::string> patterns;
    std::vector<ContextPreset> presets;
    // Must stay sorted by bytes, because consider_gone_folder finds the files below a folder by
    // binary search.
    std::vector<std::string> state_paths;  // sorted
};

// The project a path belongs to, deepest root first, and the path below it.
struct PathOwner {
    // Points into the drain's own copy of the registrations, so it must not be kept beyond that
    // drain.
    const WatchedProject* project;
    std::string relative_path;
};

}  // namespace

// The set absorbs repeats: ten saves of one file between two flushes leave one key, and the file
// is evaluated once.
void PendingEventQueue::record_pending_change(std::string_view project_id, std::string_view relative_path) {
    std::lock_guard lock(mutex_);
    entries_.insert(PendingEventKey{std::string(project_id), std::string(relative_path)});
}

// Copying and clearing happen under one lock, so a key recorded meanwhile lands either in this
// batch or in the next, never in neither. Keys come out ordered by project id, then relative path,
// which is the order a flush evaluates them in.
std::vector<PendingEventKey> PendingEventQueue::take_pending_changes() {
    std::lock_guard lock(mutex_);
    std::vector<PendingEventKey> keys(std::make_move_iterator(entries_.begin()), std::make_move_iterator(entries_.end()));
    entries_.clear();
    return keys;
}

// Lives on the heap behind the handle's pointer, so its address stays the same when the
// FileWatcher is moved.
struct FileWatcher::Internals {
    Internals(InotifyWatcher native, Sender<WatchNotification> sender, Receiver<WatchNotification> receiver,
              std::chrono::milliseconds debounce_interval, const Clock& clock)
        : native(std::move(native)),
          sender(std::move(sender)),
          receiver(std::move(receiver)),
          queue(debounce_interval),
          clock(&clock) {}

    InotifyWatcher native;
    Sender<WatchNotification> sender;  // keeps the channel open beside the reader's
    Receiver<WatchNotification> receiver;
    PendingEventQueue queue;
    // Borrowed, not owned: the clock passed to create must outlive the watcher.
    const Clock* clock;

    // The mutexes are mutable because health() is const and still has to lock them.
    mutable std::mutex watched_mutex;
    WatchedProjects watched;
    mutable std::mutex state_mutex;
    // A failed registration sets Error, a reported watch error sets Degraded, and the next
    // successful watch_project sets Active again.
    WatcherState state = WatcherState::Active;
    mutable std::mutex last_event_mutex;
    std::optional<Timestamp> last_event_at;
    mutable std::mutex last_error_mutex;
    std::optional<std::string> last_error;

    // A copy lets a drain or flush do its file and database work without holding the lock, and
    // keeps the registrations steady for the whole pass.
    WatchedProjects watched_copy() const {
        std::lock_guard lock(watched_mutex);
        return watched;
    }
    void set_state(WatcherState value) {
        std::lock_guard lock(state_mutex);
        state = value;
    }
    void set_last_error(std::string text) {
        std::lock_guard lock(last_error_mutex);
        last_error = std::move(text);
    }
    void set_last_event_now() {
        // The clock is read before locking, so the lock covers the assignment alone.
        const Timestamp now = clock->now();
        std::lock_guard lock(last_event_mutex);
        last_event_at = now;
    }
};

namespace {

// Deepest root first, so a path inside a nested project belongs to the inner one.
std::vector<const WatchedProject*> deepest_first(const WatchedProjects& watched) {
    std::vector<const WatchedProject*> order;
    for (const auto& [id, project] : watched) order.push_back(&project);
    std::ranges::sort(order, [](const WatchedProject* a, const WatchedProject* b) {
        if (a->root.size() != b->root.size()) return a->root.size() > b->root.size();
        return a->project_id < b->project_id;
    });
    return order;
}

// The path below `root`, whole components compared; absent outside it and for the root itself.
std::optional<std::string> below_root(const std::string& path, const std::string& root) {
    // Length of the root plus its separator; "/" already ends in one. For root "/srv/app" this is
    // 9: "/srv/app/x" has a slash at index 8 and gives "x", while "/srv/apple" has "l" there and
    // is refused.
    const std::size_t prefix = root == "/" ? 1 : root.size() + 1;
    if (path.size() <= prefix || !path.starts_with(root) || path[prefix - 1] != '/') return std::nullopt;
    return path.substr(prefix);
}

// The first match wins, so the list must come from deepest_first. Empty when no registered root
// contains the path.
std::optional<PathOwner> owner_of(const std::vector<const WatchedProject*>& projects, const std::string& path) {
    for (const WatchedProject* project : projects) {
        if (auto relative = below_root(path, project->root)) return PathOwner{project, std::move(*relative)};
    }
    return std::nullopt;
}

// Records changed paths for one drain, reading each project's tracking rules once.
class DrainRecorder {
public:
    DrainRecorder(sqlite::Connection& connection, PendingEventQueue& queue) : connection_(connection), queue_(queue) {}

    // A path as read from disk: recorded only when it is tracked and its name is
    // already in normal form (anything else could never be synced).
    void consider(const WatchedProject& project, const std::string& relative_path) {
        if (is_temporary_file_name(relative_path)) return;
        // Checked before normalizing and matching, so later steps see only valid UTF-8; the log
        // line gets a lossy decoding for the same reason.
        if (!unicode::is_valid_utf8(relative_path)) {
            log_debug(kWatcherLogTarget, "Ignoring change for a path that is not UTF-8: {}", unicode::decode_lossy(relative_path));
            return;
        }
        auto normalized = normalize_relative_path(relative_path);
        if (!normalized || *normalized != relative_path) {
            log_debug(kWatcherLogTarget, "Ignoring change for a path not in normal form: {}", relative_path);
            return;
        }
        const TrackingRules& rules = rules_for(project);
        if (is_tracked_context_path(relative_path, rules.patterns, rules.presets)) {
            queue_.record_pending_change(project.project_id, relative_path);
        }
    }

    // After lost events: every tracked file on disk and every path with a file
    // state, so creations, edits and deletions missed meanwhile are evaluated.
    void rescan(const WatchedProject& project) {
        // The walker needs a result to fill, but only the callback's files matter here.
        ContextScanResult ignored;
        ContextWalker walker(project.root, true, ignored);
        walker.walk_context_directory(project.root, std::string(), [&](const WalkedFile& file) {
            // Files the walker gives no relative path for are skipped; the others pass the same
            // checks as a single change.
            if (file.relative_path) consider(project, std::string(*file.relative_path));
        });
        // These bypass consider, because a path with a file state is to be evaluated even when
        // nothing is left on disk. Paths the walk has also found merge in the queue.
        for (const std::string& path : rules_for(project).state_paths) queue_.record_pending_change(project.project_id, path);
    }

    // A folder deleted or moved away is reported alone: the files below it that
    // have a file state are evaluated too, so their deletion is queued.
    void consider_gone_folder(const WatchedProject& project, const std::string& relative_path) {
        // The slash keeps siblings apart: ".claude/" matches ".claude/a.md" but not
        // ".claude-old/a.md".
        const std::string prefix = relative_path + "/";
        const std::vector<std::string>& paths = rules_for(project).state_paths;
        // Paths sharing a prefix are neighbours in sorted order, so the search lands on the first
        // of them. With ".claude/a.md", ".claude/rules/b.md" and "AGENTS.md", the prefix
        // ".claude/" starts at the first and the loop below ends at the third. For an ordinary
        // file nothing matches and the disk is not asked.
        auto it = std::lower_bound(paths.begin(), paths.end(), prefix);
        if (it == paths.end() || !it->starts_with(prefix)) return;
        struct stat info {};
        const std::string absolute = project.root + "/" + relative_path;
        // A folder that still exists is not gone, so its files are left alone. lstat does not
        // follow links, so a folder replaced by a symbolic link counts as gone.
        if (::lstat(absolute.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return;
        for (; it != paths.end() && it->starts_with(prefix); ++it) queue_.record_pending_change(project.project_id, *it);
    }

private:
    // The first call for a project loads its rules and later calls in the same drain reuse them.
    // The returned reference stays valid while other projects are added, since map insertions do
    // not move existing entries. A lookup that fails leaves its list empty for this drain.
    const TrackingRules& rules_for(const WatchedProject& project) {
        auto [entry, added] = rules_.try_emplace(project.project_id);
        if (!added) return entry->second;
        TrackingRules& rules = entry->second;
        if (auto rows = TrackedContextRepository::list_for_project(connection_, project.project_id)) {
            for (const TrackedContext& context : *rows) {
                if (context.is_active) rules.patterns.push_back(context.relative_path);
            }
        }
        if (auto presets = detect_context_presets_in_root(project.root)) rules.presets = std::move(*presets);
        if (auto states = FileStateRepository::list_for_project(connection_, project.project_id)) {
            for (FileState& state : *states) rules.state_paths.push_back(std::move(state.relative_path));
            // Establishes the order the binary search in consider_gone_folder relies on.
            std::sort(rules.state_paths.begin(), rules.state_paths.end());
        }
        return rules;
    }

    sqlite::Connection& connection_;
    PendingEventQueue& queue_;
    std::map<std::string, TrackingRules, std::less<>> rules_;
};

}  // namespace

Result<FileWatcher> FileWatcher::create(std::chrono::milliseconds debounce_interval, InotifyCalls calls,
                                        const Clock& clock) {
    auto [sender, receiver] = make_channel<WatchNotification>();
    // The native watcher gets a copy of the sender; the original moves into the internals below.
    auto native = InotifyWatcher::create(sender, std::move(calls));
    if (!native) {
        return fail(ErrorCode::InternalError, "Failed to initialize native watcher: " + native.error().message);
    }
    return FileWatcher(std::make_unique<Internals>(std::move(*native), std::move(sender), std::move(receiver),
                                                   debounce_interval, clock));
}

FileWatcher::FileWatcher(std::unique_ptr<Internals> internals) : internals_(std::move(internals)) {}
// The moves and the destructor are defined here because destroying the pointer needs the complete
// Internals, which the header only declares.
FileWatcher::FileWatcher(FileWatcher&&) noexcept = default;
FileWatcher& FileWatcher::operator=(FileWatcher&&) noexcept = default;
FileWatcher::~FileWatcher() = default;

// The native watches are added before the map changes, so when an id already registered elsewhere
// is refused a new folder, its old registration stays in force.
Result<void> FileWatcher::watch_project(std::string_view project_id, const std::string& folder) {
    Internals& self = *internals_;
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return fail(AppError::validation("Cannot watch non-existent project directory: " + unicode::decode_lossy(folder)));
    }
    // Resolves links, dots and a trailing slash, so "/srv/app/" and "/srv/app" register as one
    // root.
    const fs::path canonical = fs::canonical(folder, error);
    if (error) return fail(ErrorCode::IoError, "Failed to canonicalize project path: " + error.message());
    const std::string root = canonical.native();

    // Adding a root that is already registered walks it again, which is harmless.
    if (auto added = self.native.add_root(root); !added) {
        std::string text = fmt::format("Watcher failed to watch path {}: {}", shown(canonical), added.error().message);
        {
            // The native watcher has let go of the root, also for ids registered at it before.
            std::lock_guard lock(self.watched_mutex);
            std::erase_if(self.watched, [&](const auto& entry) { return entry.second.root == root; });
        }
        self.set_state(WatcherState::Error);
        self.set_last_error(text);
        return fail(ErrorCode::IoError, std::move(text));
    }

    std::optional<std::string> released;
    {
        std::lock_guard lock(self.watched_mutex);
        auto [entry, added] = self.watched.try_emplace(std::string(project_id));
        // Only an id that moves to a different folder has an old root to give up.
        if (!added && entry->second.root != root) released = entry->second.root;
        // Written before the loop below, so the loop no longer meets this id at its old root and a
        // match can only be another id.
        entry->second = WatchedProject{std::string(project_id), root};
        if (released) {
            for (const auto& [id, project] : self.watched) {
                if (project.root == *released) released.reset();
                // Leaves as soon as another id is found to need the old root; going on would
                // dereference the emptied optional.
                if (!released) break;
            }
        }
    }
    if (released) self.native.remove_root(*released);
    // Any successful registration clears Error or Degraded, whichever project caused it; the last
    // error text stays for the health report.
    self.set_state(WatcherState::Active);
    return {};
}

// Keys already queued for the id are not removed here; a flush skips keys whose project is no
// longer registered.
bool FileWatcher::unwatch_project(std::string_view project_id) {
    Internals& self = *internals_;
    std::optional<std::string> released;
    {
        std::lock_guard lock(self.watched_mutex);
        auto entry = self.watched.find(project_id);
        if (entry == self.watched.end()) return false;
        // Taken out before the erase destroys the entry.
        released = std::move(entry->second.root);
        self.watched.erase(entry);
        // Another id registered at the same folder still needs its watches.
        for (const auto& [id, project] : self.watched) {
            if (project.root == *released) return true;
        }
    }
    self.native.remove_root(*released);
    return true;
}

void FileWatcher::drain_native_events(sqlite::Connection& connection) {
    Internals& self = *internals_;
    const WatchedProjects watched = self.watched_copy();
    // Points into the copy above, which therefore has to live until the drain ends.
    const std::vector<const WatchedProject*> projects = deepest_first(watched);
    DrainRecorder recorder(connection, self.queue);

    // A save made just before (say, before Quit) is in the kernel's queue but
    // perhaps not yet read by a reader that has not been scheduled.
    self.native.read_waiting_events();
    while (auto notification = self.receiver.try_recv()) {
        // Counts for every kind of notification, errors included.
        self.set_last_event_now();
        if (const auto* changed = std::get_if<WatchedPathChanged>(&*notification)) {
            if (is_temporary_file_name(changed->path)) continue;
            if (auto owner = owner_of(projects, changed->path)) {
                // The notification does not say whether the path was a file or a folder, so both
                // readings are tried; the one that does not apply usually records nothing.
                recorder.consider(*owner->project, owner->relative_path);
                recorder.consider_gone_folder(*owner->project, owner->relative_path);
            }
        } else if (const auto* failure = std::get_if<WatchError>(&*notification)) {
            log_warn(kWatcherLogTarget, "Filesystem watcher error event: {}", failure->message);
            // The drain goes on after an error, so notifications queued behind it are still
            // handled.
            self.set_state(WatcherState::Degraded);
            self.set_last_error(failure->message);
        } else {
            // The remaining kind means events were lost, and it names no project here, so all of
            // them are rescanned.
            for (const WatchedProject* project : projects) recorder.rescan(*project);
        }
    }
}

Result<std::vector<PendingChange>> FileWatcher::flush_events(sqlite::Connection& connection) {
    Internals& self = *internals_;
    drain_native_events(connection);
    const std::vector<PendingEventKey> keys = self.queue.take_pending_changes();
    const WatchedProjects watched = self.watched_copy();

    std::vector<PendingChange> changes;
    std::optional<AppError> first_error;
    // Every key is evaluated: one failing path must not leave the others unqueued.
    for (const PendingEventKey& key : keys) {
        const auto project = watched.find(key.project_id);
        // The project was unregistered after the key was recorded, so there is no root left to
        // evaluate against.
        if (project == watched.end()) continue;
        auto change =
            process_context_file_change(connection, key.project_id, project->second.root, key.relative_path, *self.clock);
        if (!change) {
            // Logged before the error may be moved from on the next line.
            log_warn(kWatcherLogTarget, "Failed to evaluate change for {}: {}", key.relative_path, change.error().message);
            if (!first_error) first_error = std::move(change.error());
            continue;
        }
        // An evaluation can succeed without a pending change; such a path adds nothing to the
        // answer.
        if (*change) changes.push_back(std::move(**change));
    }
    // The error replaces the list, but what the other evaluations wrote to the database remains.
    if (first_error) return fail(std::move(*first_error));
    return changes;
}

// Each value is read under its own lock, so the report is not one single snapshot across all
// fields.
WatcherHealth FileWatcher::health(sqlite::Connection& connection) const {
    const Internals& self = *internals_;
    WatcherHealth health;
    {
        std::lock_guard lock(self.state_mutex);
        health.state = self.state;
    }
    {
        std::lock_guard lock(self.watched_mutex);
        health.watched_projects_count = self.watched.size();
    }
    {
        std::lock_guard lock(self.last_event_mutex);
        health.last_event_at = self.last_event_at;
    }
    {
        std::lock_guard lock(self.last_error_mutex);
        health.last_error = self.last_error;
    }
    const auto pending = PendingQueueRepository::count_pending(connection, std::nullopt);
    // A failed count reports 0, and the check for a positive value keeps a negative one from
    // turning huge in the unsigned cast.
    health.pending_queue_count = pending && *pending > 0 ? static_cast<std::uint64_t>(*pending) : 0;
    return health;
}

std::shared_ptr<const ArrivalSignal> FileWatcher::arrivals() const { return internals_->native.arrivals(); }

std::chrono::milliseconds FileWatcher::debounce_interval() const { return internals_->queue.debounce_interval(); }

void FileWatcher::hold_reader(bool held) { internals_->native.hold_reader(held); }

}  // namespace quillset
