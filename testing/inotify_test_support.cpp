#include "testing/inotify_test_support.hpp"

#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "testing/temp_dir.hpp"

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

std::string inotify_limit(const char* name) {
    std::string value = read_test_file(std::filesystem::path("/proc/sys/fs/inotify") / name);
    while (!value.empty() && value.back() == '\n') value.pop_back();
    return value;
}

std::string watch_limit_text() {
    return fmt::format("inotify watch limit reached (fs.inotify.max_user_watches = {}); raise it with sysctl",
                       inotify_limit("max_user_watches"));
}

void touch(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot create " + path.native());
    ::close(fd);
}

}  // namespace quillset::testing
