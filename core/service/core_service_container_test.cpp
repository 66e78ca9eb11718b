// test-label: sync
#include "core/service/core_service_container.hpp"

#include <atomic>
#include <latch>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "core/storage/repository/sync_activity_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"

namespace quillset {
namespace {

using testing::error_of;
using testing::succeeded;
using testing::SyncDevice;

// A guard marks its project id as syncing for as long as the guard object lives. The inner block
// bounds the first guard's life, so the checks before the closing brace see the id taken and those
// after it see it free.
TEST(SyncGuardTest, OneGuardPerProjectUntilItIsDropped) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();
    const std::string id = device.project_id();
    {
        auto guard = container.try_begin_sync(id);
        ASSERT_TRUE(guard.has_value());
        EXPECT_TRUE(container.is_sync_in_progress(id));
        // The refused attempt must leave the first guard's claim in place. The copy's attempt
        // further down fails for the same id, which shows that it did.
        EXPECT_FALSE(container.try_begin_sync(id).has_value());
        // Ids are compared byte for byte.
        EXPECT_TRUE(container.try_begin_sync(" " + id).has_value());
        // The guard returned here is a temporary, so this id is free again at the end of the
        // statement.
        EXPECT_TRUE(container.try_begin_sync("other-project").has_value());
        // A copy of the container shares the set.
        const CoreServiceContainer copy = container;
        EXPECT_FALSE(copy.try_begin_sync(id).has_value());
        // Moving hands the claim to a second object. Both objects are destroyed at the closing
        // brace, and the id has to be free after that.
        auto moved = std::move(*guard);
    }
    EXPECT_FALSE(container.is_sync_in_progress(id));
    EXPECT_TRUE(container.try_begin_sync(id).has_value());
}

// Eight threads ask for the same id at once, and the winner keeps its guard until all eight have
// had their turn. The expected count is therefore exactly 1, whatever the scheduling.
TEST(SyncGuardTest, ConcurrentCallersForOneProjectGetExactlyOneGuard) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();
    constexpr int kCallers = 8;
    // The latches and the counter are declared before the threads that use them by reference.
    // Locals are destroyed in reverse order, so the threads are joined while these still exist.
    std::latch start(kCallers);
    std::latch done(kCallers);
    std::latch release(1);
    std::atomic<int> guards = 0;
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
        callers.emplace_back([&] {
            start.arrive_and_wait();
            auto guard = container.try_begin_sync(device.project_id());
            // Counted before the countdown on done, so the total is final once done.wait()
            // returns.
            if (guard) ++guards;
            done.count_down();
            release.wait();  // hold the guard until every caller has tried
        });
    }
    // Releasing before all callers have tried would let the winner drop its guard early. A late
    // caller could then get a second one, and the count would be 2.
    done.wait();
    release.count_down();
    // Destroying a jthread joins it, so the winner's guard is gone before the last check asks
    // whether a sync is in progress.
    callers.clear();
    EXPECT_EQ(guards.load(), 1);
    EXPECT_FALSE(container.is_sync_in_progress(device.project_id()));
}

TEST(RecordSyncActivityTest, StoresTheTrimmedSummaryAndRefusesBlankOnes) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();

    auto stored = container.record_sync_activity(device.project_id(), SyncActivityStatus::Success, "  Synced  ",
                                                 std::string("[]"));
    ASSERT_TRUE(succeeded(stored));
    EXPECT_EQ(stored->summary, "Synced");
    // An activity may belong to no project: a missing id is accepted and stays empty, while a
    // malformed id further down is refused.
    auto without_project = container.record_sync_activity(std::nullopt, SyncActivityStatus::Failed, "Orphan");
    ASSERT_TRUE(succeeded(without_project));
    EXPECT_FALSE(without_project->project_id.has_value());

    // Three spaces trim to nothing, so this counts as an empty summary.
    auto blank = container.record_sync_activity(device.project_id(), SyncActivityStatus::Success, "   ");
    EXPECT_EQ(error_of(blank), AppError::validation("SyncActivity summary cannot be empty"));
    EXPECT_EQ(testing::error_code_of(container.record_sync_activity("not-a-uuid", SyncActivityStatus::Success, "x")),
              ErrorCode::ValidationError);

    auto lock = device.lock_db();
    auto listed = SyncActivityRepository::list_recent(lock.connection(), 10);
    ASSERT_TRUE(succeeded(listed));
    // Two of the four calls succeeded, so two rows are expected. The limit of 10 leaves room for a
    // row wrongly stored by a refused call to show up.
    ASSERT_EQ(listed->size(), 2u);
}

// Which connection a project syncs through. The factory records the
// connections it builds providers for.
class ResolveProjectProviderTest : public ::testing::Test {
protected:
    // The device starts without a connection, so each test stages its own. The factory lambda uses
    // store_ and built_for_ through this, which is why both are declared before device_: they are
    // built first and destroyed last.
    ResolveProjectProviderTest()
        : device_({.provider_type = std::nullopt,
                   .provider_factory = [this](const StorageConnection& connection)
                       -> Result<std::unique_ptr<StorageProvider>> {
                       // Ids are kept in call order, and tests compare the whole list, so a second
                       // or unwanted build fails them too.
                       built_for_.push_back(connection.id);
                       return std::make_unique<testing::InMemoryProvider>(store_, connection.provider_type);
                   }}) {}

    StorageConnection add_connection(bool active) {
        StorageConnection connection = StorageConnection::create(ProviderType::GitHub, "octo", "octo/context");
        connection.is_active = active;
        auto lock = device_.lock_db();
        // Saving an active connection would re-point the projects; these tests stage that themselves.
        EXPECT_TRUE(succeeded(StorageConnectionRepository::insert(lock.connection(), connection)));
        return connection;
    }
    // Reads the stored project, changes its connection id and writes it back. An empty optional
    // would clear the link.
    void point_project_at(std::optional<std::string> connection_id) {
        Project project = device_.project();
        project.storage_connection_id = std::move(connection_id);
        device_.update_project(project);
    }
    // Deletes the row with plain SQL. A project that pointed at it keeps the stale id, which is
    // the state the tests for a missing connection need.
    void delete_connection(const std::string& id) {
        auto lock = device_.lock_db();
        testing::exec_sql(lock.connection(), "DELETE FROM storage_connections WHERE id = ?1", id);
    }

    std::shared_ptr<testing::InMemoryStore> store_ = std::make_shared<testing::InMemoryStore>();
    std::vector<std::string> built_for_;
    SyncDevice device_;
};

TEST_F(ResolveProjectProviderTest, KeepsTheProjectsOwnActiveConnection) {
    const StorageConnection own = add_connection(true);
    point_project_at(own.id);
    // Taken after the project was pointed at its connection, so the comparison shows that
    // resolving changed nothing.
    const Project before = device_.project();

    auto resolved = device_.container().resolve_project_provider(device_.project_id());
    ASSERT_TRUE(succeeded(resolved));
    EXPECT_EQ(resolved->project, before);
    EXPECT_EQ(built_for_, std::vector<std::string>{own.id});
}

TEST_F(ResolveProjectProviderTest, RepointsAProjectWhoseConnectionIsGoneOrInactiveToTheActiveOne) {
    // Both rounds run on one device and database, so each has to clean up what would disturb the
    // next.
    for (const bool delete_own : {true, false}) {
        SCOPED_TRACE(delete_own ? "own connection deleted" : "own connection inactive");
        const StorageConnection own = add_connection(false);
        const StorageConnection active = add_connection(true);
        point_project_at(own.id);
        if (delete_own) delete_connection(own.id);
        // Drops the id recorded in the previous round, which would otherwise make the list two
        // long.
        built_for_.clear();

        auto resolved = device_.container().resolve_project_provider(device_.project_id());
        ASSERT_TRUE(succeeded(resolved));
        EXPECT_EQ(resolved->project.storage_connection_id, active.id);
        EXPECT_EQ(device_.project().storage_connection_id, active.id);  // stored
        EXPECT_EQ(built_for_, std::vector<std::string>{active.id});
        // Leaves no active connection behind, so the next round has just the one it adds itself.
        delete_connection(active.id);
    }
}

TEST_F(ResolveProjectProviderTest, WithoutAnActiveConnection) {
    // No connection at all.
    auto none = device_.container().resolve_project_provider(device_.project_id());
    EXPECT_EQ(error_of(none), no_storage_provider_error());

    // Its own inactive connection is used as it is.
    const StorageConnection inactive = add_connection(false);
    point_project_at(inactive.id);
    const Project before = device_.project();
    auto own = device_.container().resolve_project_provider(device_.project_id());
    ASSERT_TRUE(succeeded(own));
    EXPECT_EQ(own->project, before);

    // A deleted connection is reported by the factory's lookup; the project is left alone.
    delete_connection(inactive.id);
    auto gone = device_.container().resolve_project_provider(device_.project_id());
    EXPECT_EQ(error_of(gone), AppError(ErrorCode::NotFound, "Storage connection '" + inactive.id + "' not found"));
    // Resolving failed, and the stored project still names the deleted connection.
    EXPECT_EQ(device_.project(), before);

    auto unknown = device_.container().resolve_project_provider("7d1b0c55-4a3e-4c39-9d0f-1f2e3a4b5c6d");
    EXPECT_EQ(error_of(unknown),
              AppError(ErrorCode::NotFound, "Project not found with ID '7d1b0c55-4a3e-4c39-9d0f-1f2e3a4b5c6d'"));
}

TEST(ProviderFactoryTest, BuildsTheICloudFolderProviderOverTheConnectionsFolder) {
    // Declared before the device, so the folder outlives the provider and the device that work on
    // it.
    testing::TempDir root;
    SyncDevice device({.provider_type = ProviderType::ICloudDrive, .destination_path = root.path().native()});
    auto provider = device.container().create_provider(device.connection()->id);
    ASSERT_TRUE(succeeded(provider));
    EXPECT_EQ((*provider)->capabilities(), provider_capabilities(ProviderType::ICloudDrive));
    EXPECT_TRUE(succeeded((*provider)->connect()));

    auto missing = device.container().create_provider("3c0a7f51-2b4d-4e6f-8a9b-0c1d2e3f4a5b");
    EXPECT_EQ(error_of(missing),
              AppError(ErrorCode::NotFound, "Storage connection '3c0a7f51-2b4d-4e6f-8a9b-0c1d2e3f4a5b' not found"));
}

}  // namespace
}  // namespace quillset
