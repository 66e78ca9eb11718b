#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <set>
#include <string>

#include "core/platform/inotify_watcher.hpp"

namespace quillset::testing {

// The real inotify calls, keeping the set of watch descriptors alive through
// them, refusing with ENOSPC the folders `refuse` names.
class CountingInotifyCalls {
public:
    InotifyCalls calls();

    void refuse(std::function<bool(const std::string&)> rule);
    std::set<int> live();

private:
    bool refused(const std::string& path);

    std::mutex mutex_;
    std::set<int> live_;
    std::function<bool(const std::string&)> refuse_;
};

// A value of /proc/sys/fs/inotify, as the watcher's messages quote it.
std::string inotify_limit(const char* name);
// The watcher's text for a refused watch.
std::string watch_limit_text();
// Creates an empty file with a single inotify event (IN_CREATE; the read-only close is not watched).
void touch(const std::filesystem::path& path);

}  // namespace quillset::testing
