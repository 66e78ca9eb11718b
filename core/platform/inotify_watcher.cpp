#include "core/platform/inotify_watcher.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/common/path_text.hpp"
#include "core/common/posix_file.hpp"
#include "core/domain/path_rules.hpp"

namespace quillset {

namespace {

constexpr std::uint32_t kWatchMask = IN_CREATE | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                     IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW |
                                     IN_EXCL_UNLINK;

std::string inotify_limit(std::string_view name) {
    auto text = read_whole_file(fmt::format("/proc/sys/fs/inotify/{}", name));
    if (!text) return "unknown";
    std::string value = std::move(*text);
    while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) value.pop_back();
    return value.empty() ? "unknown" : value;
}

std::string system_text(int error) { return std::system_category().message(error); }

std::string watch_failure_cause(int error) {
    if (error == ENOSPC) {
        return fmt::format("inotify watch limit reached (fs.inotify.max_user_watches = {}); raise it with sysctl",
                           inotify_limit("max_user_watches"));
    }
    return system_text(error);
}

std::string watch_failure_text(const std::string& folder, int error) {
    return fmt::format("Watcher failed to watch path {}: {}", shown(folder), watch_failure_cause(error));
}

std::string root_lost_text(const std::string& root) {
    return fmt::format("Watched folder {} was removed or moved", shown(root));
}

// The folder is gone, was replaced by something else, or cannot be read: it is
// skipped rather than failing the whole tree.
bool folder_unavailable(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == EACCES || error == EPERM;
}

bool is_within(std::string_view path, std::string_view folder) {
    return path.starts_with(folder) && (path.size() == folder.size() || path[folder.size()] == '/');
}

std::string child_path(std::string_view folder, std::string_view name) {
    std::string path;
    path.reserve(folder.size() + 1 + name.size());
    path.append(folder);
    if (path.empty() || path.back() != '/') path.push_back('/');
    path.append(name);
    return path;
}

// Calls `visit(name, is_folder)` for each entry of an open folder; links count
// as files. False when the listing could not be read.
template <typename Visit>
bool list_folder(int fd, Visit&& visit) {
    return for_each_folder_entry(fd, [&](std::string_view name, unsigned char type) {
        bool folder = type == DT_DIR;
        if (type == DT_UNKNOWN) {
            struct stat info {};
            const std::string name_text(name);
            if (::fstatat(fd, name_text.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return;
            folder = S_ISDIR(info.st_mode);
        }
        visit(name, folder);
    });
}

// Whether a folder's link count is 2 + its number of subfolders on this folder's
// device, which lets a walk skip listing folders that hold none. Only file
// systems known to keep that count qualify. Asked once per device and walk.
bool counts_subfolders(int fd, dev_t device, std::unordered_map<dev_t, bool>& known) {
    auto [entry, added] = known.try_emplace(device, false);
    if (added) {
        struct statfs info {};
        if (::fstatfs(fd, &info) == 0) {
            entry->second =
                info.f_type == EXT4_SUPER_MAGIC || info.f_type == TMPFS_MAGIC || info.f_type == XFS_SUPER_MAGIC;
        }
    }
    return entry->second;
}

}  // namespace

InotifyCalls system_inotify_calls() {
    return InotifyCalls{
        [](int flags) { return ::inotify_init1(flags); },
        [](int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); },
        [](int fd, int wd) { return ::inotify_rm_watch(fd, wd); },
    };
}

std::uint64_t ArrivalSignal::wait_beyond(std::uint64_t seen, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    grown_.wait_for(lock, timeout, [&] { return count() > seen; });
    return count();
}

std::uint64_t ArrivalSignal::wait_beyond(std::uint64_t seen) const {
    std::unique_lock lock(mutex_);
    grown_.wait(lock, [&] { return count() > seen; });
    return count();
}

void ArrivalSignal::notify() {
    count_.fetch_add(1, std::memory_order_acq_rel);
    // Taking the lock orders this after a waiter's check of the count, so no wake-up is lost.
    { std::lock_guard lock(mutex_); }
    grown_.notify_all();
}

struct InotifyWatcher::State {
    struct Watch {
        std::string path;
        std::vector<int> roots;  // ids of the registered roots that need this watch
        bool reached = false;    // marks of a rescan
    };
    struct Root {
        int id = 0;
        bool lost = false;  // removed or moved away; its watches are gone
    };
    struct WalkFailure {
        std::string folder;
        int error = 0;
    };

    InotifyCalls calls;
    Sender<WatchNotification> sender;
    std::shared_ptr<ArrivalSignal> arrivals = std::make_shared<ArrivalSignal>();
    UniqueFd inotify_fd;
    UniqueFd stop_fd;
    std::thread reader;

    // Guards the watch table; held by the reader for each batch of events.
    mutable std::mutex table_mutex;
    std::unordered_map<int, Watch> watches;
    std::unordered_map<std::string, Root> roots;
    int next_root_id = 0;

    std::mutex hold_mutex;
    std::condition_variable hold_changed;
    bool held = false;
    bool reading = false;  // the reader is reading a batch; a hold waits for it to end
    bool stopping = false;

    // Paths already sent in the batch being handled: a save gives several events.
    std::unordered_set<std::string> batch_paths;
    // Used under the table lock, by whichever thread reads.
    alignas(inotify_event) std::array<char, 64 * 1024> read_buffer{};
    bool read_failed = false;

    State(InotifyCalls calls, Sender<WatchNotification> sender)
        : calls(std::move(calls)), sender(std::move(sender)) {}

    ~State() {
        if (!reader.joinable()) return;
        {
            std::lock_guard lock(hold_mutex);
            stopping = true;
        }
        hold_changed.notify_all();
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(stop_fd.get(), &one, sizeof one);
        reader.join();
    }

    void send(WatchNotification notification) {
        sender.send(std::move(notification));
        arrivals->notify();
    }

    void send_path(std::string path) {
        if (!batch_paths.insert(path).second) return;
        send(WatchedPathChanged{std::move(path)});
    }

    void add_root_id(Watch& watch, int id) {
        if (std::find(watch.roots.begin(), watch.roots.end(), id) == watch.roots.end()) watch.roots.push_back(id);
    }

    // Adds a watch on every folder of the tree at `top` for `root_ids` (plus the
    // roots registered at folders met on the way). Files met are appended to
    // `files` when given. Stops at the first failure that is not a folder
    // vanishing below `top`.
    std::optional<WalkFailure> watch_tree(const std::string& top, const std::vector<int>& root_ids,
                                          std::vector<std::string>* files) {
        struct Pending {
            std::string path;
            std::vector<int> roots;
        };
        std::set<std::pair<dev_t, ino_t>> visited;
        std::unordered_map<dev_t, bool> counting_devices;
        std::vector<Pending> stack;
        stack.push_back({top, root_ids});
        while (!stack.empty()) {
            Pending folder = std::move(stack.back());
            stack.pop_back();
            const bool is_top = folder.path == top;
            UniqueFd fd(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!fd.valid()) {
                const int error = errno == ELOOP ? ENOTDIR : errno;
                if (is_top || !folder_unavailable(error)) return WalkFailure{folder.path, error};
                continue;
            }
            struct stat info {};
            if (::fstat(fd.get(), &info) != 0 || !visited.emplace(info.st_dev, info.st_ino).second) continue;
            // The watch comes before the listing, so nothing created meanwhile is missed.
            const int wd = calls.add_watch(inotify_fd.get(), folder.path.c_str(), kWatchMask);
            if (wd < 0) {
                const int error = errno;
                if (is_top || !folder_unavailable(error)) return WalkFailure{folder.path, error};
                continue;
            }
            if (auto root = roots.find(folder.path); root != roots.end()) {
                root->second.lost = false;
                if (std::find(folder.roots.begin(), folder.roots.end(), root->second.id) == folder.roots.end()) {
                    folder.roots.push_back(root->second.id);
                }
            }
            Watch& watch = watches[wd];
            watch.path = folder.path;
            watch.reached = true;
            for (int id : folder.roots) add_root_id(watch, id);
            // Read after the watch exists: a subfolder made later is reported by it.
            if (files == nullptr && ::fstat(fd.get(), &info) == 0 && info.st_nlink == 2 &&
                counts_subfolders(fd.get(), info.st_dev, counting_devices)) {
                continue;  // a leaf: listing it would only name files
            }
            list_folder(fd.get(), [&](std::string_view name, bool is_folder) {
                if (!is_folder) {
                    if (files != nullptr) files->push_back(child_path(folder.path, name));
                } else if (!is_ignored_name(name)) {
                    stack.push_back({child_path(folder.path, name), folder.roots});
                }
            });
        }
        return std::nullopt;
    }

    void remove_watch(int wd) { calls.remove_watch(inotify_fd.get(), wd); }

    // Takes the root off every watch; watches no other root needs go.
    void release_root_watches(int id) {
        for (auto it = watches.begin(); it != watches.end();) {
            auto& owners = it->second.roots;
            owners.erase(std::remove(owners.begin(), owners.end(), id), owners.end());
            if (owners.empty()) {
                remove_watch(it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A root (and every root inside it) was removed or moved away: its watches
    // would report paths that no longer exist, so they go. It stays registered,
    // and a rescan or the folder coming back under another root restores it.
    void lose_root(const std::string& path) {
        for (auto& [root_path, root] : roots) {
            if (root.lost || !is_within(root_path, path)) continue;
            root.lost = true;
            send(WatchError{root_lost_text(root_path)});
            release_root_watches(root.id);
        }
    }

    // A folder moved away: its watches and those below it now name stale paths.
    void forget_tree(const std::string& path) {
        lose_root(path);
        for (auto it = watches.begin(); it != watches.end();) {
            if (is_within(it->second.path, path)) {
                remove_watch(it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    // Rebuilds the table from the roots: missing watches are added, watches no
    // root reaches any more (folders moved out while events were lost) go.
    void rescan() {
        for (auto& [wd, watch] : watches) {
            watch.reached = false;
            watch.roots.clear();
        }
        for (auto& [root_path, root] : roots) {
            auto failure = watch_tree(root_path, {root.id}, nullptr);
            if (!failure) continue;
            if (failure->folder == root_path && folder_unavailable(failure->error)) {
                if (!root.lost) {
                    root.lost = true;
                    send(WatchError{root_lost_text(root_path)});
                }
            } else {
                send(WatchError{watch_failure_text(failure->folder, failure->error)});
            }
        }
        for (auto it = watches.begin(); it != watches.end();) {
            if (!it->second.reached || it->second.roots.empty()) {
                remove_watch(it->first);
                it = watches.erase(it);
            } else {
                ++it;
            }
        }
    }

    void handle(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            send(WatchError{fmt::format(
                "inotify event queue overflowed (fs.inotify.max_queued_events = {}); rescanning watched folders",
                inotify_limit("max_queued_events"))});
            rescan();
            send(WatchRescanNeeded{});
            return;
        }
        auto found = watches.find(event.wd);
        if (found == watches.end()) return;
        if ((event.mask & IN_IGNORED) != 0) {
            watches.erase(found);
            return;
        }
        if ((event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) != 0) {
            // A folder below a root is handled through its parent's event.
            if (roots.contains(found->second.path)) lose_root(std::string(found->second.path));
            return;
        }
        if (event.len == 0) return;
        const std::string name(event.name);
        if (name.empty()) return;
        std::string path = child_path(found->second.path, name);
        const bool is_folder = (event.mask & IN_ISDIR) != 0;
        if (is_folder && (event.mask & IN_MOVED_FROM) != 0) forget_tree(path);
        if (is_folder && (event.mask & (IN_CREATE | IN_MOVED_TO)) != 0 && !is_ignored_name(name)) {
            const std::vector<int> owners = found->second.roots;
            send_path(path);
            std::vector<std::string> files;
            auto failure = watch_tree(path, owners, &files);
            // Files written before the new folder's watch existed.
            for (std::string& file : files) send_path(std::move(file));
            if (failure && !(failure->folder == path && folder_unavailable(failure->error))) {
                send(WatchError{watch_failure_text(failure->folder, failure->error)});
            }
            return;
        }
        send_path(std::move(path));
    }

    // Reads and handles every event waiting; false when reading failed for good.
    // The reader and a caller catching up may both read: each batch is read and
    // handled under the table lock, so batches are handled in the kernel's order.
    bool read_events() {
        for (;;) {
            std::lock_guard lock(table_mutex);
            if (read_failed) return false;
            const ssize_t size = ::read(inotify_fd.get(), read_buffer.data(), read_buffer.size());
            if (size < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN) return true;
                read_failed = true;
                send(WatchError{fmt::format("Failed to read inotify events: {}", system_text(errno))});
                return false;
            }
            batch_paths.clear();
            for (ssize_t offset = 0; offset < size;) {
                const auto* event = reinterpret_cast<const inotify_event*>(read_buffer.data() + offset);
                offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                handle(*event);
            }
            batch_paths.clear();
        }
    }

    // Waits while a test holds the reader; false once stopping. True marks
    // the reader as reading until `done_reading`.
    bool wait_unless_held() {
        std::unique_lock lock(hold_mutex);
        hold_changed.wait(lock, [&] { return !held || stopping; });
        reading = !stopping;
        return !stopping;
    }

    void done_reading() {
        {
            std::lock_guard lock(hold_mutex);
            reading = false;
        }
        hold_changed.notify_all();
    }

    void run() {
        pollfd fds[2] = {{inotify_fd.get(), POLLIN, 0}, {stop_fd.get(), POLLIN, 0}};
        for (;;) {
            if (::poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                send(WatchError{fmt::format("Failed to wait for inotify events: {}", system_text(errno))});
                return;
            }
            if ((fds[1].revents & POLLIN) != 0) return;
            if (!wait_unless_held()) return;
            const bool read = read_events();
            done_reading();
            if (!read) return;
        }
    }
};

Result<InotifyWatcher> InotifyWatcher::create(Sender<WatchNotification> sender, InotifyCalls calls) {
    auto state = std::make_unique<State>(std::move(calls), std::move(sender));
    state->inotify_fd = UniqueFd(state->calls.init(IN_CLOEXEC | IN_NONBLOCK));
    if (!state->inotify_fd.valid()) {
        const int error = errno;
        if (error == EMFILE) {
            return fail(ErrorCode::InternalError,
                        fmt::format("inotify instance limit reached (fs.inotify.max_user_instances = {})",
                                    inotify_limit("max_user_instances")));
        }
        return fail(ErrorCode::InternalError, system_text(error));
    }
    state->stop_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->stop_fd.valid()) return fail(ErrorCode::InternalError, system_text(errno));
    try {
        state->reader = std::thread([raw = state.get()] { raw->run(); });
        // Named from here so the name is in place when create returns.
        ::pthread_setname_np(state->reader.native_handle(), "qs-inotify");
    } catch (const std::system_error& error) {
        return fail(ErrorCode::InternalError, error.code().message());
    }
    return InotifyWatcher(std::move(state));
}

InotifyWatcher::InotifyWatcher(std::unique_ptr<State> state) : state_(std::move(state)) {}
InotifyWatcher::InotifyWatcher(InotifyWatcher&&) noexcept = default;
InotifyWatcher& InotifyWatcher::operator=(InotifyWatcher&&) noexcept = default;
InotifyWatcher::~InotifyWatcher() = default;

Result<void> InotifyWatcher::add_root(const std::string& root) {
    std::lock_guard lock(state_->table_mutex);
    auto [entry, added] = state_->roots.try_emplace(root);
    if (added) entry->second.id = state_->next_root_id++;
    const int id = entry->second.id;
    auto failure = state_->watch_tree(root, {id}, nullptr);
    if (!failure) return {};
    state_->release_root_watches(id);
    state_->roots.erase(root);
    return fail(ErrorCode::IoError, watch_failure_cause(failure->error));
}

bool InotifyWatcher::remove_root(const std::string& root) {
    std::lock_guard lock(state_->table_mutex);
    auto entry = state_->roots.find(root);
    if (entry == state_->roots.end()) return false;
    const int id = entry->second.id;
    state_->roots.erase(entry);
    state_->release_root_watches(id);
    return true;
}

std::size_t InotifyWatcher::watch_count() const {
    std::lock_guard lock(state_->table_mutex);
    return state_->watches.size();
}

std::shared_ptr<const ArrivalSignal> InotifyWatcher::arrivals() const { return state_->arrivals; }

void InotifyWatcher::read_waiting_events() { state_->read_events(); }

void InotifyWatcher::hold_reader(bool held) {
    std::unique_lock lock(state_->hold_mutex);
    state_->held = held;
    state_->hold_changed.notify_all();
    // A reader already reading would go on taking what the test means to leave queued.
    state_->hold_changed.wait(lock, [&] { return !held || !state_->reading || state_->stopping; });
}

}  // namespace quillset
