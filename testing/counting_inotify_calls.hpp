#pragma once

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

}  // namespace quillset::testing
