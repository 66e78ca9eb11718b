// test-label: scheduler
#include "core/service/pause_service.hpp"

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/storage/repository/project_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::exec_sql;
using testing::ManualClock;

// The services over a device's database and scheduler state, as its container hands them over.
class PauseServiceTest : public ::testing::Test {
protected:
    // Stored one second after the previous one, so creation order is call order.
    std::string add_project() {
        // The path is numbered by how many projects were stored before, so two calls cannot share
        // one: "/projects/0", then "/projects/1".
        auto project = Project::create(std::nullopt, "/projects/" + std::to_string(ids.size()), std::nullopt, clock);
        auto lock = db.lock();
        // gtest's ASSERT macros need a function that returns void, so this helper throws to end a
        // test whose setup failed.
        if (!ProjectRepository::insert(lock.connection(), *project)) throw std::runtime_error("insert failed");
        ids.push_back(project->id);
        // Moving on after the insert also separates the creation time from whatever a test does
        // next, so a missing updated_at stamp would show.
        clock.advance(seconds(1));
        return project->id;
    }

    // Reads the row afresh, so a test can compare what was written with what a service returned.
    // The id must belong to a stored project.
    Project stored(const std::string& id) { return device.container().get_project(id).value(); }

    // The result is dereferenced unchecked, so pass only ids that exist; the test for unknown ids
    // calls project_sync_status itself.
    ProjectSyncStatus status_of(const std::string& id) { return *project_sync_status(db, scheduler, id, clock); }

    // Has to stay above db and scheduler: members are initialised in declaration order, and both
    // references come from this device's container.
    testing::SyncDevice device;
    DatabaseHandle& db = device.container().db();
    Guarded<SchedulerState>& scheduler = device.container().scheduler();
    // Stands still until a test advances it, which is why exact equality on times works below.
    ManualClock clock;
    // Holds only what add_project stored, in creation order.
    std::vector<std::string> ids;
};

// A pause without a duration is stored as a real, very distant end time, so the status can treat
// it like a timed one.
TEST_F(PauseServiceTest, PauseWithoutDurationLastsUntilTheYear9999) {
    const std::string id = add_project();
    const Timestamp paused_at = clock.now();
    const auto paused = pause_project(db, id, std::nullopt, clock);
    ASSERT_TRUE(paused.has_value());
    EXPECT_EQ(paused->paused_until, Timestamp::max_value());
    EXPECT_EQ(paused->updated_at, paused_at);
    EXPECT_EQ(stored(id), *paused);
    {
        auto lock = db.lock();
        // Checks the raw column text, because a round trip through Timestamp alone would not
        // reveal a changed stored format.
        EXPECT_EQ(testing::query_text(lock.connection(), "SELECT paused_until FROM projects WHERE id = ?1", id),
                  "9999-12-31T23:59:59+00:00");
    }

    const ProjectSyncStatus status = status_of(id);
    EXPECT_TRUE(status.is_paused);
    EXPECT_FALSE(status.sync_enabled);
    // The clock has not moved since the pause, so the whole span from paused_at to the maximum is
    // still left.
    EXPECT_EQ(status.remaining_pause_seconds, whole_seconds_between(paused_at, Timestamp::max_value()));
    EXPECT_TRUE(stored(id).sync_enabled);  // the stored flag is never touched
}

// The cases run in order on one project at one fixed time. Each pause replaces the one before:
// "zero" follows 900 seconds and ends it at once, so a shorter pause is not ignored in favour of a
// longer one.
TEST_F(PauseServiceTest, PauseDurationsFromZeroToBeyondTheYear9999) {
    const std::string id = add_project();
    const Timestamp now = clock.now();
    constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        const char* name;
        std::uint64_t seconds;
        Timestamp until;
        bool paused;
    };
    // The end does not grow steadily with the input. The largest value falls back to 36,500 days
    // (36,500 × 86,400 = 3,153,600,000 seconds), about a century, while the much smaller
    // 300,000,000,000 seconds, some 9,500 years, is capped at the maximum time.
    const Case cases[] = {
        {"fifteen minutes", 900, now.plus_seconds(900), true},
        {"zero", 0, now, false},
        // Past the longest span the arithmetic takes: replaced by 36,500 days.
        {"beyond the span limit", kLargest, now.plus_seconds(3'153'600'000), true},
        {"just within the span limit, past the year 9999", 9'223'372'036'854'775, Timestamp::max_value(), true},
        {"past the year 9999", 300'000'000'000, Timestamp::max_value(), true},
    };
    for (const Case& c : cases) {
        const auto paused = pause_project(db, id, c.seconds, clock);
        ASSERT_TRUE(paused.has_value()) << c.name;
        EXPECT_EQ(paused->paused_until, c.until) << c.name;
        EXPECT_EQ(stored(id).paused_until, c.until) << c.name;
        // For "zero" the end equals the current time and the project is not paused, so the end
        // instant itself lies outside the pause.
        EXPECT_EQ(status_of(id).is_paused, c.paused) << c.name;
    }
}

// With the pause set at T, the checks run at T, T+0.5 s and T+901.5 s, against an end of T+900 s.
TEST_F(PauseServiceTest, StatusCountsDownThePauseAndKeepsAnEndThatHasPassed) {
    const std::string paused_id = add_project();
    const std::string never_paused = add_project();
    ASSERT_TRUE(pause_project(db, paused_id, 900, clock).has_value());
    const Timestamp until = clock.now().plus_seconds(900);

    EXPECT_EQ(status_of(paused_id).remaining_pause_seconds, 900);
    clock.advance(milliseconds(500));
    // 899.5 seconds are left, and the part second is dropped rather than rounded up.
    EXPECT_EQ(status_of(paused_id).remaining_pause_seconds, 899);

    clock.advance(seconds(901));
    // Once the end has passed, the remaining time is 0, not negative and not empty; the old end
    // stays readable because expiry does not clear it.
    const ProjectSyncStatus over = status_of(paused_id);
    EXPECT_FALSE(over.is_paused);
    EXPECT_TRUE(over.sync_enabled);
    EXPECT_EQ(over.paused_until, until);
    EXPECT_EQ(over.remaining_pause_seconds, 0);

    // Empty values mark a project with no pause end stored, which keeps it distinct from an
    // expired pause with its 0.
    const ProjectSyncStatus never = status_of(never_paused);
    EXPECT_EQ(never.paused_until, std::nullopt);
    EXPECT_EQ(never.remaining_pause_seconds, std::nullopt);
}

TEST_F(PauseServiceTest, StatusReadsTheSchedulerMemoryAndCountsQueueRowsOfEveryStatus) {
    device.set_sync_policy(SyncPolicy::interval(300));
    const std::string id = device.project_id();
    // The three rows share one path, so a count of 3 shows that rows are counted, not distinct
    // files, and that no status is filtered out.
    for (const PendingStatus status : {PendingStatus::Pending, PendingStatus::Processing, PendingStatus::Failed}) {
        device.add_pending("AGENTS.md", ChangeType::Modify, std::nullopt, status);
    }

    // Nothing has been recorded for this project yet, so these are the values reported for a
    // project without scheduler history.
    ProjectSyncStatus fresh = status_of(id);
    EXPECT_EQ(fresh.pending_changes_count, 3U);
    EXPECT_EQ(fresh.sync_policy, SyncPolicy::interval(300));
    EXPECT_EQ(fresh.network_state, NetworkState::Online);
    EXPECT_EQ(fresh.consecutive_failures, 0U);
    EXPECT_EQ(fresh.next_retry_at, std::nullopt);
    EXPECT_EQ(fresh.last_sync_at, std::nullopt);

    const Timestamp second_failure = clock.now().plus_seconds(10);
    {
        // The guard's scope ends before status_of runs, since that call is handed the same guarded
        // state.
        std::lock_guard lock(scheduler.mutex);
        scheduler.value.record_failure(id, clock.now());
        scheduler.value.record_failure(id, second_failure);
        scheduler.value.network_state = NetworkState::Offline;
    }
    const ProjectSyncStatus failing = status_of(id);
    EXPECT_EQ(failing.consecutive_failures, 2U);
    // The delay runs from the latest failure: with failures at T and T+10 s, the retry is due at
    // T+14 s.
    EXPECT_EQ(failing.next_retry_at, second_failure.plus_seconds(4));
    EXPECT_EQ(failing.network_state, NetworkState::Offline);

    {
        std::lock_guard lock(scheduler.mutex);
        // One success wipes both failures and the retry time, and its own time becomes the last
        // sync.
        scheduler.value.record_success(id, clock.now());
    }
    const ProjectSyncStatus recovered = status_of(id);
    EXPECT_EQ(recovered.consecutive_failures, 0U);
    EXPECT_EQ(recovered.next_retry_at, std::nullopt);
    EXPECT_EQ(recovered.last_sync_at, clock.now());
}

TEST_F(PauseServiceTest, ResumeAndPolicyChangeWriteTheRowAndStampIt) {
    const std::string id = add_project();
    ASSERT_TRUE(pause_project(db, id, std::nullopt, clock).has_value());
    clock.advance(seconds(5));
    const auto resumed = resume_project(db, id, clock);
    ASSERT_TRUE(resumed.has_value());
    EXPECT_EQ(resumed->paused_until, std::nullopt);
    EXPECT_EQ(stored(id), *resumed);

    // Resuming a project that is not paused changes only its time stamp.
    clock.advance(seconds(5));
    Project before = stored(id);
    const auto again = resume_project(db, id, clock);
    ASSERT_TRUE(again.has_value());
    // Only the time stamp is carried over into the old copy, so a change to another compared field
    // would make the comparison fail.
    before.updated_at = clock.now();
    EXPECT_EQ(*again, before);

    const auto changed = update_project_sync_policy(db, id, SyncPolicy::interval(0), clock);
    ASSERT_TRUE(changed.has_value());
    // A zero interval is accepted and reads back equal to the policy that was passed.
    EXPECT_EQ(stored(id).sync_policy, SyncPolicy::interval(0));
}

TEST_F(PauseServiceTest, UnknownProjectIsNotFoundWithItsId) {
    const std::string missing = "4f9f1a52-7d55-4c1e-9d3f-0c7b8f2b6a10";
    const std::string message = "Project not found with ID '" + missing + "'";
    const std::vector<AppError> errors = {
        pause_project(db, missing, 60, clock).error(),
        resume_project(db, missing, clock).error(),
        update_project_sync_policy(db, missing, SyncPolicy::immediate(), clock).error(),
        project_sync_status(db, scheduler, missing, clock).error(),
    };
    for (const AppError& error : errors) EXPECT_EQ(error, AppError(ErrorCode::NotFound, message));
}

// Projects are written one after another in creation order, without undoing earlier writes: the
// first stays paused, the second is refused and the third is not reached.
TEST_F(PauseServiceTest, BulkPauseStopsAtTheFirstFailedWrite) {
    const std::string first = add_project();
    const std::string second = add_project();
    const std::string third = add_project();
    {
        auto lock = db.lock();
        // SQLite allows no bound parameters inside a trigger, so the id is put into the text.
        // RAISE(ABORT) undoes only the statement that fired it, which leaves the first project's
        // update in place.
        exec_sql(lock.connection(),
                 "CREATE TRIGGER refuse_second BEFORE UPDATE ON projects WHEN NEW.id = '" + second +
                     "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
    }

    const auto paused = pause_all_projects(db, clock);
    ASSERT_FALSE(paused.has_value());
    EXPECT_EQ(paused.error().code, ErrorCode::DatabaseError);
    EXPECT_EQ(stored(first).paused_until, Timestamp::max_value());
    EXPECT_EQ(stored(second).paused_until, std::nullopt);
    EXPECT_EQ(stored(third).paused_until, std::nullopt);

    {
        auto lock = db.lock();
        exec_sql(lock.connection(), "DROP TRIGGER refuse_second");
    }
    // Repeating the call after a partial failure completes it; the first project, already paused,
    // does not get in the way.
    ASSERT_TRUE(pause_all_projects(db, clock).has_value());
    for (const std::string& id : ids) EXPECT_EQ(stored(id).paused_until, Timestamp::max_value());
    ASSERT_TRUE(resume_all_projects(db, clock).has_value());
    for (const std::string& id : ids) EXPECT_EQ(stored(id).paused_until, std::nullopt);
}

}  // namespace
}  // namespace quillset
