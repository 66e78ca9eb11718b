// test-label: watcher
#include "core/service/watcher_services.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage/repository/pending_queue_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/result_assertions.hpp"
#include "testing/temp_database.hpp"
#include "testing/watcher_fixture.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::succeeded;

class WatcherServicesTest : public ::testing::Test {
protected:
    // `count` rows of a project, one second apart.
    std::vector<std::string> queue(const std::string& project_id, int count, PendingStatus status = PendingStatus::Pending) {
        std::vector<std::string> ids;
        auto lock = db_.lock();
        for (int i = 0; i < count; ++i) {
            clock_.advance(1s);
            auto change = PendingChange::create(project_id, "file" + std::to_string(i) + ".md", ChangeType::Modify,
                                                std::nullopt, clock_);
            change->status = status;
            EXPECT_TRUE(succeeded(PendingQueueRepository::insert(lock.connection(), *change)));
            ids.push_back(change->id);
        }
        return ids;
    }

    std::string project() {
        auto lock = db_.lock();
        return testing::insert_test_project(lock.connection());
    }

    testing::TempDir dir_;
    DatabaseHandle db_{testing::migrated_test_database(dir_ / "quillset.db")};
    WatcherSlot empty_slot_;
    testing::ManualClock clock_;
};

TEST_F(WatcherServicesTest, WithoutAWatcherHealthIsStoppedAndFlushIsEmpty) {
    const std::string id = project();
    queue(id, 2);
    queue(id, 1, PendingStatus::Processing);
    queue(id, 1, PendingStatus::Failed);

    auto health = watcher_health(db_, empty_slot_);
    ASSERT_TRUE(succeeded(health));
    EXPECT_EQ(*health, (WatcherHealth{WatcherState::Stopped, 0, std::nullopt, std::nullopt, 2}))
        << "only pending rows count";
    auto flushed = flush_watcher(db_, empty_slot_);
    ASSERT_TRUE(succeeded(flushed));
    EXPECT_TRUE(flushed->empty());
}

TEST_F(WatcherServicesTest, QueriesListByProjectOrNewestFirst) {
    const std::string busy = project();
    const std::string other = project();
    const std::vector<std::string> busy_ids = queue(busy, 150);
    queue(other, 1, PendingStatus::Processing);
    queue(other, 1, PendingStatus::Failed);

    struct Case {
        const char* name;
        std::optional<std::string_view> project;
        std::optional<std::uint32_t> limit;
        std::size_t rows;
        std::string first;
    };
    auto newest = [&] {
        auto lock = db_.lock();
        return *testing::query_text(lock.connection(), "SELECT id FROM pending_changes ORDER BY detected_at DESC");
    }();
    const Case cases[] = {
        {"one project ignores the limit, oldest first", busy, 10, 150, busy_ids.front()},
        {"every project, 100 by default, newest first", std::nullopt, std::nullopt, 100, newest},
        {"every project with a limit", std::nullopt, 3, 3, newest},
        {"processing and failed rows are listed", other, std::nullopt, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = query_pending_changes(db_, c.project, c.limit);
        ASSERT_TRUE(succeeded(rows));
        ASSERT_EQ(rows->size(), c.rows);
        if (!c.first.empty()) { EXPECT_EQ(rows->front().id, c.first); }
    }
}

TEST_F(WatcherServicesTest, DeleteAndEvaluateOnRequest) {
    const std::string id = queue(project(), 1).front();
    EXPECT_EQ(delete_pending_change(db_, id), true);
    EXPECT_EQ(delete_pending_change(db_, id), false);
    EXPECT_EQ(delete_pending_change(db_, "no such id"), false);

    auto unknown = evaluate_project_file_change(db_, "missing", "AGENTS.md");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), AppError(ErrorCode::NotFound, "Project not found with ID 'missing'"));

    const Project workspace = Project::new_remote_workspace("cloud", std::nullopt, std::nullopt);
    {
        auto lock = db_.lock();
        ASSERT_TRUE(succeeded(ProjectRepository::insert(lock.connection(), workspace)));
    }
    auto cloud_only = evaluate_project_file_change(db_, workspace.id, "AGENTS.md");
    ASSERT_FALSE(cloud_only.has_value());
    EXPECT_EQ(cloud_only.error(),
              AppError::validation("Cannot evaluate change for project without local directory"));

    // A project with a folder: the path is evaluated as a watcher event would be.
    const fs::path folder = fs::canonical(dir_.path());
    testing::write_test_file(folder / "AGENTS.md", "x");
    const std::string local = project();
    {
        auto lock = db_.lock();
        testing::exec_sql(lock.connection(), "UPDATE projects SET local_path = ?1 WHERE id = ?2", folder.native(), local);
    }
    auto created = evaluate_project_file_change(db_, local, "AGENTS.md");
    ASSERT_TRUE(succeeded(created));
    ASSERT_TRUE(created->has_value());
    EXPECT_EQ((*created)->change_type, ChangeType::Create);
}

}  // namespace
}  // namespace quillset
