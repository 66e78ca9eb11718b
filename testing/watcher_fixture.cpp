#include "testing/watcher_fixture.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>

#include "core/common/hashing.hpp"
#include "core/service/watcher_services.hpp"
#include "testing/temp_database.hpp"

namespace quillset::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

Database migrated_test_database(const fs::path& path) {
    Database database = open_test_database(path);
    if (auto migrated = database.migrate(); !migrated) throw std::runtime_error(migrated.error().to_string());
    return database;
}

WatcherFixture::WatcherFixture()
    : root_(fs::canonical(dir_.path())),
      db_(std::make_shared<DatabaseHandle>(migrated_test_database(root_ / "quillset.db"))) {
    auto watcher = FileWatcher::create(500ms, seam_.calls());
    if (!watcher) throw std::runtime_error(watcher.error().to_string());
    slot_.value.emplace(std::move(*watcher));
}

std::string WatcherFixture::add_project(const fs::path& folder) {
    fs::create_directories(folder);
    auto lock = db_->lock();
    const std::string id = insert_test_project(lock.connection());
    exec_sql(lock.connection(), "UPDATE projects SET local_path = ?1 WHERE id = ?2", folder.native(), id);
    return id;
}

std::string WatcherFixture::add_watched_project(const fs::path& folder) {
    const std::string id = add_project(folder);
    std::lock_guard lock(slot_.mutex);
    if (auto watched = slot_.value->watch_project(id, folder.native()); !watched) {
        throw std::runtime_error(watched.error().to_string());
    }
    return id;
}

Result<std::vector<PendingChange>> WatcherFixture::flush_settled() {
    if (fence_project_.empty()) fence_project_ = add_watched_project(root_ / "fence");
    const std::string content = fmt::format("fence {}", fences_++);
    const std::string hash = hash_bytes_sha256(content);
    const auto signal = [&] {
        std::lock_guard lock(slot_.mutex);
        return slot_.value->arrivals();
    }();
    write_test_file(root_ / "fence" / "AGENTS.md", content);

    std::vector<PendingChange> changes;
    std::optional<AppError> first_error;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        const std::uint64_t seen = signal->count();
        auto flushed = flush_watcher(*db_, slot_);
        if (!flushed && !first_error) first_error = flushed.error();
        if (flushed) {
            for (PendingChange& change : *flushed) {
                if (change.project_id != fence_project_) changes.push_back(std::move(change));
            }
        }
        {
            auto lock = db_->lock();
            const auto fenced = query_text(lock.connection(),
                                           "SELECT id FROM pending_changes WHERE project_id = ?1 AND content_hash = ?2",
                                           fence_project_, hash);
            if (fenced) {
                // The fence leaves nothing behind that a test could count.
                exec_sql(lock.connection(), "DELETE FROM pending_changes WHERE project_id = ?1", fence_project_);
                break;
            }
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) throw std::runtime_error("the fence write was never flushed");
        signal->wait_beyond(seen, std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now));
    }
    if (first_error) return std::unexpected(std::move(*first_error));
    return changes;
}

}  // namespace quillset::testing
