#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/common/error.hpp"
#include "core/domain/sync_state.hpp"
#include "core/service/file_watcher.hpp"
#include "core/storage/db.hpp"
#include "testing/inotify_test_support.hpp"
#include "testing/temp_dir.hpp"

namespace quillset::testing {

// An open database with every migration run; a failure throws.
Database migrated_test_database(const std::filesystem::path& path);

// A real migrated database, a canonical temporary folder for project folders,
// and a real FileWatcher in a slot, its inotify calls counted through `seam()`.
class WatcherFixture {
public:
    WatcherFixture();

    DatabaseHandle& db() { return *db_; }
    WatcherSlot& slot() { return slot_; }
    FileWatcher& watcher() { return *slot_.value; }
    CountingInotifyCalls& seam() { return seam_; }
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path at(const std::string& relative) const { return root_ / relative; }

    // Stores a project whose folder is `folder` (created when missing) and answers its id.
    std::string add_project(const std::filesystem::path& folder);
    // The same, watched.
    std::string add_watched_project(const std::filesystem::path& folder);

    // Flushes until every notification caused before the call has been drained
    // (a write in a fence project, read in order behind them, has been evaluated).
    // Answers the changes of the other projects, or the first error of a flush.
    // Throws after 10 s.
    Result<std::vector<PendingChange>> flush_settled();

private:
    TempDir dir_;
    std::filesystem::path root_;
    std::shared_ptr<DatabaseHandle> db_;
    CountingInotifyCalls seam_;
    WatcherSlot slot_;
    std::string fence_project_;
    std::uint64_t fences_ = 0;
};

}  // namespace quillset::testing
