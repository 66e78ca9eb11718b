// test-label: database
#include <gtest/gtest.h>

#include "core/storage/repository/device_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "testing/fake_clock.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::exec_sql;
using testing::insert_test_project;
using testing::TempDatabase;

// Exercises the device and sync-activity repositories, where results are ordered by time.
// activity() moves the manual clock on by one second before it builds a record, so later calls
// give later times and "newest first" has a single right answer. Device tests advance the clock by
// hand between upserts. Raw SQL then damages stored columns or deletes a project, to show what a
// read tolerates and what remains of the history.
class DeviceAndActivityTest : public ::testing::Test {
protected:
    sqlite::Connection& db() { return temp_.connection(); }
    SyncActivity activity(std::optional<std::string> project, SyncActivityStatus status = SyncActivityStatus::Success) {
        clock_.advance(std::chrono::seconds(1));
        auto made = SyncActivity::create(project, status, "Synced 2 files", R"({"n":2})", clock_);
        EXPECT_TRUE(made.has_value());
        return *made;
    }

    TempDatabase temp_;
    testing::ManualClock clock_;
};

TEST_F(DeviceAndActivityTest, DeviceUpsertRefreshesButKeepsCreation) {
    const std::string id = "0b7e2c7a-1111-4aaa-8bbb-222233334444";
    const Device first = Device::create(id, "Local Device", "0.1.0", clock_);
    ASSERT_TRUE(DeviceRepository::upsert(db(), first).has_value());
    clock_.advance(std::chrono::hours(1));
    Device later = Device::create(id, "Workstation", "0.2.0", clock_);
    ASSERT_TRUE(DeviceRepository::upsert(db(), later).has_value());
    // The other device is created two hours after the start and the refreshed one dates from the
    // first hour, which puts the other one first in the list.
    clock_.advance(std::chrono::hours(1));
    const Device other = Device::create("0b7e2c7a-5555-4aaa-8bbb-222233334444", "Laptop", "0.2.0", clock_);
    ASSERT_TRUE(DeviceRepository::upsert(db(), other).has_value());

    Device expected = later;
    // The id is the same in both records, so the creation time is the only field that has to come
    // from the first.
    expected.created_at = first.created_at;
    EXPECT_EQ(DeviceRepository::find_by_id(db(), id)->value(), expected);
    auto listed = DeviceRepository::list(db());
    ASSERT_TRUE(listed.has_value());
    EXPECT_EQ(*listed, (std::vector<Device>{other, expected}));  // most recently active first
    EXPECT_FALSE(DeviceRepository::find_by_id(db(), "missing")->has_value());

    Device unnamed = other;
    // A name of blanks counts as empty. It is set after create(), so the check that refuses it is
    // made on upsert.
    unnamed.device_name = " ";
    EXPECT_EQ(DeviceRepository::upsert(db(), unnamed).error(), AppError::validation("Device name cannot be empty"));

    exec_sql(db(), "UPDATE devices SET created_at = 'at install' WHERE id = ?1", id);
    // A creation time that cannot be parsed reads as the current time, so it must not lie before
    // this moment.
    const Timestamp before = SystemClock::instance().now();
    EXPECT_GE(DeviceRepository::find_by_id(db(), id)->value().created_at, before);
    // A blob in the version column is not tolerated, and it fails the list even though the other
    // device can still be read.
    exec_sql(db(), "UPDATE devices SET app_version = x'00' WHERE id = ?1", id);
    EXPECT_EQ(DeviceRepository::list(db()).error().code, ErrorCode::DatabaseError);
}

TEST_F(DeviceAndActivityTest, ActivitiesListNewestFirstAndOutliveTheirProject) {
    const std::string project = insert_test_project(db());
    const std::string other = insert_test_project(db());
    std::vector<SyncActivity> stored;
    for (int i = 0; i < 60; ++i) {
        // Even numbers go to the first project and odd ones to the other, 30 each. The newest of
        // the first project is therefore number 58, and the newest of all 60 is number 59.
        stored.push_back(activity(i % 2 == 0 ? project : other));
        ASSERT_TRUE(SyncActivityRepository::insert(db(), stored.back()).has_value());
    }
    // An activity may have no project. It is made last, so it leads the list of recent ones, ahead
    // of number 59.
    const SyncActivity unowned = activity(std::nullopt, SyncActivityStatus::AlreadySyncing);
    ASSERT_TRUE(SyncActivityRepository::insert(db(), unowned).has_value());
    // The same id a second time is an error: insert() does not update an existing row as the
    // device upsert does.
    EXPECT_EQ(SyncActivityRepository::insert(db(), unowned).error().code, ErrorCode::DatabaseError);

    // A limit of 0 means no rows, not an unlimited list.
    EXPECT_TRUE(SyncActivityRepository::list_recent(db(), 0)->empty());
    auto recent = SyncActivityRepository::list_recent(db(), 50);
    ASSERT_TRUE(recent.has_value());
    ASSERT_EQ(recent->size(), 50U);
    EXPECT_EQ(recent->front(), unowned);
    EXPECT_EQ(recent->at(1), stored.back());
    auto mine = SyncActivityRepository::list_for_project(db(), project, 100);
    ASSERT_EQ(mine->size(), 30U);
    EXPECT_EQ(mine->front(), stored[58]);

    // Deleting the project keeps its activities but they are no longer found under it: all 61 rows
    // remain, yet clearing by that project removes 0. Clearing the other project removes 30, which
    // leaves 31 for the last call: the 30 that lost their project and the one that never had one.
    exec_sql(db(), "DELETE FROM projects WHERE id = ?1", project);
    EXPECT_TRUE(SyncActivityRepository::list_for_project(db(), project, 100)->empty());
    EXPECT_EQ(SyncActivityRepository::list_recent(db(), 100)->size(), 61U);
    EXPECT_EQ(SyncActivityRepository::clear(db(), project), Result<std::uint64_t>(0U));
    EXPECT_EQ(SyncActivityRepository::clear(db(), other), Result<std::uint64_t>(30U));
    EXPECT_EQ(SyncActivityRepository::clear(db(), std::nullopt), Result<std::uint64_t>(31U));

    // No project is allowed, but an id that matches no project is not, and the database refuses
    // the row.
    auto dangling = activity("00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(SyncActivityRepository::insert(db(), dangling).error().code, ErrorCode::DatabaseError);
}

TEST_F(DeviceAndActivityTest, ActivityStatusesReadTolerantly) {
    ASSERT_TRUE(SyncActivityRepository::insert(db(), activity(std::nullopt)).has_value());
    // Case and a trailing space do not matter, so "Conflict " is recognised. "running" is no known
    // status and reads as Success, so that value may also stand for text that was not understood.
    for (const auto& [stored, read] : std::vector<std::pair<const char*, SyncActivityStatus>>{
             {"in_progress", SyncActivityStatus::InProgress}, {"Conflict ", SyncActivityStatus::Conflict},
             {"running", SyncActivityStatus::Success}}) {
        exec_sql(db(), "UPDATE sync_activities SET status = ?1", stored);
        EXPECT_EQ(SyncActivityRepository::list_recent(db(), 1)->at(0).status, read) << stored;
    }
    // The summary has no such fallback: a blob there makes the read fail.
    exec_sql(db(), "UPDATE sync_activities SET summary = x'00'");
    EXPECT_EQ(SyncActivityRepository::list_recent(db(), 1).error().code, ErrorCode::DatabaseError);
}

}  // namespace
}  // namespace quillset
