#include "testing/counting_inotify_calls.hpp"

#include <cerrno>

namespace quillset::testing {

InotifyCalls CountingInotifyCalls::calls() {
    const InotifyCalls system = system_inotify_calls();
    return InotifyCalls{
        system.init,
        [this, system](int fd, const char* path, std::uint32_t mask) {
            if (refused(path)) {
                errno = ENOSPC;
                return -1;
            }
            const int wd = system.add_watch(fd, path, mask);
            if (wd >= 0) {
                std::lock_guard lock(mutex_);
                live_.insert(wd);
            }
            return wd;
        },
        [this, system](int fd, int wd) {
            {
                std::lock_guard lock(mutex_);
                live_.erase(wd);
            }
            return system.remove_watch(fd, wd);
        },
    };
}

void CountingInotifyCalls::refuse(std::function<bool(const std::string&)> rule) {
    std::lock_guard lock(mutex_);
    refuse_ = std::move(rule);
}

std::set<int> CountingInotifyCalls::live() {
    std::lock_guard lock(mutex_);
    return live_;
}

bool CountingInotifyCalls::refused(const std::string& path) {
    std::lock_guard lock(mutex_);
    return refuse_ && refuse_(path);
}

}  // namespace quillset::testing
