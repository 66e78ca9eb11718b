// test-label: container
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/common/app_version.hpp"
#include "core/common/time.hpp"
#include "core/service/core_service_container.hpp"
#include "core/service/pause_service.hpp"
#include "core/service/watcher_services.hpp"
#include "core/storage/repository/device_repo.hpp"
#include "core/storage/repository/project_repo.hpp"
#include "core/storage/repository/storage_connection_repo.hpp"
#include "testing/result_assertions.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_database.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

using testing::error_code_of;
using testing::exec_sql;
using testing::query_integer;
using testing::query_text;
using testing::succeeded;
using testing::SyncDevice;
using testing::TempDir;

// Throws instead of asserting, because a fatal gtest assertion can only be used in a function that
// returns void.
AppConfig load_config(const TempDir& dir) {
    auto config = AppConfig::load(dir.path());
    if (!config) throw std::runtime_error(config.error().to_string());
    return std::move(*config);
}

// The database of a data directory, migrated, for staging rows before start-up.
Database staged_database(const AppConfig& config) {
    // Opens the same file that start-up will open. The tests keep the returned database in an
    // inner block, so it is closed before the container is created.
    Database database = testing::open_test_database(config.db_path);
    if (!database.migrate()) throw std::runtime_error("migration failed");
    return database;
}

CoreServiceContainer create_container(AppConfig config) {
    auto container = CoreServiceContainer::create(std::move(config));
    if (!container) throw std::runtime_error(container.error().to_string());
    return std::move(*container);
}

// Starts twice on one data directory and edits the device row in between, so a second start that
// rewrote the row would be noticed.
TEST(ContainerStartupTest, FirstStartRecordsThisDeviceOnceAndLaterStartsLeaveItAlone) {
    TempDir dir;
    const AppConfig config = load_config(dir);
    {
        // The inner block ends the first container before the second start. The lock is declared
        // after the container and is therefore released before it.
        CoreServiceContainer container = create_container(config);
        auto lock = container.db().lock();
        auto device = DeviceRepository::find_by_id(lock.connection(), config.device_id);
        ASSERT_TRUE(succeeded(device));
        ASSERT_TRUE(device->has_value());
        EXPECT_EQ((*device)->device_name, "Local Device");
        EXPECT_EQ((*device)->app_version, app_version());
        EXPECT_EQ((*device)->os_type, "linux");
        // Both values differ from what a start writes: an upsert on the second start would bring
        // back "Local Device" and the current version.
        exec_sql(lock.connection(), "UPDATE devices SET app_version = '0.0.1', device_name = 'Desk' WHERE id = ?1",
                 config.device_id);
    }
    CoreServiceContainer again = create_container(config);
    auto lock = again.db().lock();
    EXPECT_EQ(query_text(lock.connection(), "SELECT device_name || ' ' || app_version FROM devices"), "Desk 0.0.1");
    EXPECT_EQ(query_integer(lock.connection(), "SELECT COUNT(*) FROM devices"), 1);
}

TEST(ContainerStartupTest, LeavesOnlyTheNewestActiveConnectionAndPointsStrayProjectsAtIt) {
    TempDir dir;
    const AppConfig config = load_config(dir);
    StorageConnection older = StorageConnection::create(ProviderType::GitHub, "old", std::nullopt);
    StorageConnection newer = StorageConnection::create(ProviderType::Dropbox, "new", std::nullopt);
    // Set apart by a full minute, since two records created one after the other could carry almost
    // the same time and leave the choice of the newest to chance.
    newer.updated_at = older.updated_at.plus_seconds(60);
    std::string on_older, on_none, on_missing_folder;
    {
        Database database = staged_database(config);
        sqlite::Connection& connection = database.connection();
        ASSERT_TRUE(succeeded(StorageConnectionRepository::insert(connection, older)));
        ASSERT_TRUE(succeeded(StorageConnectionRepository::insert(connection, newer)));
        // Makes both rows active whatever the inserts stored, so start-up has a real choice
        // between two active connections.
        exec_sql(connection, "UPDATE storage_connections SET is_active = 1");

        auto add = [&](std::optional<std::string_view> connection_id, const std::filesystem::path& folder) {
            auto project = Project::create(std::nullopt, folder.string(), connection_id);
            // Throws because the lambda has to return an id. The project is tested first, as the
            // insert dereferences it.
            if (!project || !ProjectRepository::insert(connection, *project)) throw std::runtime_error("project");
            return project->id;
        };
        // Only this folder is created. The other two projects have paths that do not exist, yet
        // their connection still has to be put right.
        std::filesystem::create_directories(dir / "a");
        on_older = add(older.id, dir / "a");
        on_none = add(std::nullopt, dir / "b");
        // A registered folder that was deleted is skipped without a word.
        on_missing_folder = add(newer.id, dir / "gone");
    }

    CoreServiceContainer container = create_container(config);
    auto lock = container.db().lock();
    auto active = StorageConnectionRepository::find_active(lock.connection());
    ASSERT_TRUE(succeeded(active));
    ASSERT_TRUE(active->has_value());
    EXPECT_EQ((*active)->id, newer.id);
    EXPECT_EQ(query_integer(lock.connection(), "SELECT COUNT(*) FROM storage_connections WHERE is_active = 1"), 1);
    // The older connection is switched off before projects are repointed, so its project counts as
    // stray and moves to the newer one. The project without a connection moves as well, and the
    // third was there already.
    for (const std::string& id : {on_older, on_none, on_missing_folder}) {
        EXPECT_EQ(query_text(lock.connection(), "SELECT storage_connection_id FROM projects WHERE id = ?1", id),
                  newer.id);
    }
}

// Stages three projects, of which one has a folder on disk, and expects start-up to watch that one
// and pass over the others without failing.
TEST(ContainerStartupTest, RegisteredFoldersThatExistAreWatchedFromTheStart) {
    TempDir dir;
    const AppConfig config = load_config(dir);
    std::filesystem::create_directories(dir / "present");
    {
        Database database = staged_database(config);
        for (const auto& folder : {dir / "present", dir / "gone"}) {
            auto project = Project::create(std::nullopt, folder.string(), std::nullopt);
            ASSERT_TRUE(project && ProjectRepository::insert(database.connection(), *project));
        }
        // A workspace known only by its remote address gives start-up no local folder to watch, so
        // it must not add to the count.
        const Project workspace =
            Project::new_remote_workspace("cloud only", "git@example.org:team/cloud.git", std::nullopt);
        ASSERT_TRUE(ProjectRepository::insert(database.connection(), workspace));
    }

    CoreServiceContainer container = create_container(config);
    const auto health = watcher_health(container.db(), container.watcher());
    ASSERT_TRUE(succeeded(health));
    EXPECT_EQ(health->state, WatcherState::Active);
    EXPECT_EQ(health->watched_projects_count, 1u);
    // The diagnostics bundle reports on the watcher too and has to agree with the health report on
    // the same count.
    const auto bundle = container.get_diagnostics_bundle();
    ASSERT_TRUE(succeeded(bundle));
    EXPECT_EQ(bundle->watcher.watched_projects_count, 1u);

    std::ofstream(dir / "present" / "AGENTS.md") << "# Agents\n";
    std::vector<PendingChange> changes;
    // Waits at most 500 rounds of 20 ms, about 10 seconds, and stops at the first flush that
    // returns something. Early rounds are expected to come back empty, because the watcher is
    // created with a 500 ms debounce.
    for (int i = 0; i < 500 && changes.empty(); ++i) {  // a loaded machine may take seconds
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        auto flushed = flush_watcher(container.db(), container.watcher());
        ASSERT_TRUE(succeeded(flushed));
        changes = std::move(*flushed);
    }
    // Creating the file and writing to it must come out as one change. The check is fatal because
    // the next line reads the first element.
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].relative_path, "AGENTS.md");
}

// No connection row is staged, so start-up finds no active connection and returns before either
// update. The project keeps an id that matches no stored connection.
TEST(ContainerStartupTest, WithoutAnActiveConnectionProjectsKeepTheirConnection) {
    TempDir dir;
    const AppConfig config = load_config(dir);
    std::string project_id;
    {
        Database database = staged_database(config);
        auto project = Project::create(std::nullopt, (dir / "p").string(), "b7f0d2c4-54c8-4b43-9d5e-0d4a4b1f3a10");
        ASSERT_TRUE(succeeded(project));
        ASSERT_TRUE(succeeded(ProjectRepository::insert(database.connection(), *project)));
        project_id = project->id;
    }
    CoreServiceContainer container = create_container(config);
    auto lock = container.db().lock();
    EXPECT_EQ(query_text(lock.connection(), "SELECT storage_connection_id FROM projects WHERE id = ?1", project_id),
              "b7f0d2c4-54c8-4b43-9d5e-0d4a4b1f3a10");
}

// A failed migration must come back as an error from the factory, not as an exception or a
// container on a half-built database.
TEST(ContainerStartupTest, ADatabaseThatCannotBeMigratedEndsConstruction) {
    TempDir dir;
    const AppConfig config = load_config(dir);
    {
        // Opened without migrating, unlike the staging helper, so that the table below is in place
        // before the first migration runs.
        Database database = testing::open_test_database(config.db_path);
        // The first migration creates this table, so it fails.
        exec_sql(database.connection(), "CREATE TABLE projects (id TEXT)");
    }
    auto container = CoreServiceContainer::create(config);
    ASSERT_FALSE(container.has_value());
    // Any error code will do; the test only asks that the failure carries one.
    EXPECT_NE(error_code_of(container), std::nullopt);
}

// Follows the reported device id through three states of the table: this device alone, a more
// recently active second device, and no device at all.
TEST(ContainerStartupTest, AppInfoNamesTheMostRecentlyActiveDeviceOrUnknown) {
    TempDir dir;
    const AppConfig config = load_config(dir);
    CoreServiceContainer container = create_container(config);
    AppInfo info = container.get_app_info();
    EXPECT_EQ(info.name, "Quillset");
    EXPECT_EQ(info.version, app_version());
    EXPECT_EQ(info.device_id, config.device_id);
    EXPECT_EQ(info.data_dir, config.data_dir.string());

    {
        // The block lets the lock go before the app info is read again, since that call locks the
        // same database.
        auto lock = container.db().lock();
        Device later = Device::create("c1d7a0f2-3a51-4e8e-8b43-2f0b6d9e7a11", "Laptop", "0.1.0");
        // An hour ahead of its creation time, which puts it after the device recorded at start-up
        // and so at the front of the list.
        later.last_active_at = later.last_active_at.plus_seconds(3600);
        ASSERT_TRUE(succeeded(DeviceRepository::upsert(lock.connection(), later)));
    }
    EXPECT_EQ(container.get_app_info().device_id, "c1d7a0f2-3a51-4e8e-8b43-2f0b6d9e7a11");

    // The lock is a temporary that lasts until the end of this statement, so it is free again when
    // the next line needs it.
    exec_sql(container.db().lock().connection(), "DELETE FROM devices");
    EXPECT_EQ(container.get_app_info().device_id, "unknown");
}

TEST(ContainerStartupTest, FreshInstallationHasDefaultSettings) {
    TempDir dir;
    CoreServiceContainer container = create_container(load_config(dir));
    auto settings = container.get_user_settings();
    ASSERT_TRUE(succeeded(settings));
    UserSettings defaults = UserSettings::default_value();
    // The time of the settings cannot be known beforehand, so it is copied over and the comparison
    // covers the remaining fields.
    defaults.updated_at = settings->updated_at;
    EXPECT_EQ(*settings, defaults);
}

// ---- the scheduler's sender slot and wake-ups

bool is_reschedule(const SchedulerCommand& command) {
    return std::holds_alternative<SchedulerCommand::Reschedule>(command.value);
}

// Every message waiting in the channel.
std::vector<SchedulerCommand> drain(SchedulerReceiver& receiver) {
    // Receives without waiting, so an empty channel gives an empty list instead of blocking the
    // test.
    std::vector<SchedulerCommand> messages;
    while (auto message = receiver.try_recv()) messages.push_back(std::move(*message));
    return messages;
}

// One way of changing when a project syncs: the call to make, and a check on the project as stored
// afterwards.
struct WakeCase {
    const char* name;
    std::function<bool(const CoreServiceContainer&, const std::string& project_id)> run;  // true: it succeeded
    std::function<bool(const Project&)> written;
};

// Runs every case on a device and channel of its own, so messages and pauses from one case cannot
// leak into the next.
TEST(ContainerWakeUpTest, EachChangeOfWhenProjectsSyncWakesTheSchedulerOnceAfterItsWrite) {
    // A pause without a duration is stored as this largest timestamp, which is how the cases tell
    // it from a timed pause.
    const Timestamp far = Timestamp::max_value();
    const std::vector<WakeCase> cases = {
        {"pause", [](auto& c, auto& id) { return c.pause_project_sync(id).has_value(); },
         [&](const Project& p) { return p.paused_until == far; }},
        {"timed pause", [](auto& c, auto& id) { return c.pause_project_sync(id, 900).has_value(); },
         [&](const Project& p) { return p.paused_until && *p.paused_until < far; }},
        {"resume", [](auto& c, auto& id) { return c.resume_project_sync(id).has_value(); },
         [](const Project& p) { return !p.paused_until; }},
        {"policy",
         [](auto& c, auto& id) { return c.set_project_sync_policy(id, SyncPolicy::interval(300)).has_value(); },
         [](const Project& p) { return p.sync_policy == SyncPolicy::interval(300); }},
        {"disable", [](auto& c, auto& id) { return c.set_project_sync_enabled(id, false).has_value(); },
         [&](const Project& p) { return p.paused_until == far && p.sync_enabled; }},
        {"enable", [](auto& c, auto& id) { return c.set_project_sync_enabled(id, true).has_value(); },
         [](const Project& p) { return !p.paused_until; }},
        {"pause all", [](auto& c, auto&) { return c.pause_all_projects().has_value(); },
         [&](const Project& p) { return p.paused_until == far; }},
        {"pause all for a while", [](auto& c, auto&) { return c.pause_all_projects(900).has_value(); },
         [&](const Project& p) { return p.paused_until && *p.paused_until < far; }},
        {"resume all", [](auto& c, auto&) { return c.resume_all_projects().has_value(); },
         [](const Project& p) { return !p.paused_until; }},
    };
    for (const WakeCase& wake : cases) {
        SCOPED_TRACE(wake.name);
        SyncDevice device;
        Project paused = device.project();
        // Each project starts out paused for a minute; otherwise the resume cases would find no
        // pause to clear and pass without any write.
        paused.paused_until = SystemClock::instance().now().plus_seconds(60);
        device.update_project(paused);
        auto [sender, receiver] = make_scheduler_channel();
        // Installed after the setup, so the channel holds only what the case itself sends.
        device.container().set_scheduler_sender(std::move(sender));

        ASSERT_TRUE(wake.run(device.container(), device.project_id()));
        EXPECT_TRUE(wake.written(device.project()));
        auto messages = drain(receiver);
        // Exactly one message also covers the enable and disable cases, which go through resume
        // and pause: a wake-up added at both levels would give two.
        ASSERT_EQ(messages.size(), 1U);
        EXPECT_TRUE(is_reschedule(messages[0]));
    }
}

// A failed change must not wake the loop. The three calls share one channel, so a single check at
// the end covers them together.
TEST(ContainerWakeUpTest, AnUnknownProjectSendsNothing) {
    SyncDevice device;
    auto [sender, receiver] = make_scheduler_channel();
    device.container().set_scheduler_sender(std::move(sender));
    EXPECT_EQ(error_code_of(device.container().pause_project_sync("nope")), ErrorCode::NotFound);
    EXPECT_EQ(error_code_of(device.container().resume_project_sync("nope")), ErrorCode::NotFound);
    EXPECT_EQ(error_code_of(device.container().set_project_sync_policy("nope", SyncPolicy::manual())),
              ErrorCode::NotFound);
    EXPECT_TRUE(drain(receiver).empty());
}

TEST(ContainerWakeUpTest, BeforeTheSchedulerStartsTheChangeStandsAndNothingIsSent) {
    SyncDevice device;
    // The slot is empty until a scheduler starts or a sender is installed, and the pause below has
    // to succeed and be stored without one.
    EXPECT_FALSE(device.container().scheduler_sender().has_value());
    ASSERT_TRUE(succeeded(device.container().pause_project_sync(device.project_id())));
    EXPECT_EQ(device.project().paused_until, Timestamp::max_value());
}

TEST(ContainerWakeUpTest, ASenderInstalledAfterCopyingReachesEveryCopy) {
    SyncDevice device;
    // Copied while the slot is still empty. The sender installed later reaches this copy only
    // because copies share the slot instead of each holding its own.
    const CoreServiceContainer copy = device.container();
    auto [sender, receiver] = make_scheduler_channel();
    device.container().set_scheduler_sender(std::move(sender));
    ASSERT_TRUE(succeeded(copy.pause_project_sync(device.project_id())));
    ASSERT_TRUE(succeeded(device.container().resume_project_sync(device.project_id())));
    // One message comes from the copy's pause and one from the original's resume, both through the
    // same channel.
    EXPECT_EQ(drain(receiver).size(), 2U);
}

TEST(ContainerWakeUpTest, NetworkStateIsKeptInMemoryAndToldToTheLoop) {
    SyncDevice device;
    const CoreServiceContainer& container = device.container();
    EXPECT_EQ(container.get_network_state(), NetworkState::Online);
    // Without a scheduler the state is stored all the same.
    ASSERT_TRUE(succeeded(container.set_network_state(NetworkState::Offline)));
    EXPECT_EQ(container.get_network_state(), NetworkState::Offline);

    auto [sender, receiver] = make_scheduler_channel();
    container.set_scheduler_sender(std::move(sender));
    // Sets the state it already has. The command is sent all the same, because the setter does not
    // compare the new state with the old one.
    ASSERT_TRUE(succeeded(container.set_network_state(NetworkState::Offline)));
    auto messages = drain(receiver);
    ASSERT_EQ(messages.size(), 1U);
    auto* told = std::get_if<SchedulerCommand::SetNetworkState>(&messages[0].value);
    // Fatal, because the next line reads through the pointer, which is null if the message holds
    // another kind of command.
    ASSERT_NE(told, nullptr);
    EXPECT_EQ(told->state, NetworkState::Offline);

    // The project's status has to show the state set through the container, since both read the
    // same in-memory scheduler state.
    auto status = container.get_project_sync_status(device.project_id());
    ASSERT_TRUE(succeeded(status));
    EXPECT_EQ(status->network_state, NetworkState::Offline);
}

// Runs the real loop on a thread, where the tests above only read the channel, and checks that
// changes succeed both while it runs and after it has ended.
TEST(ContainerWakeUpTest, StartedSchedulerLoopRunsUntilShutdownAndKeepsTheSlotFilled) {
    SyncDevice device;
    SchedulerStart start = device.container().start_scheduler();
    ASSERT_TRUE(device.container().scheduler_sender().has_value());
    // The lambda owns the loop and is mutable so that it can move from it, as the loop can only be
    // run as an rvalue.
    std::thread loop([loop = std::move(start.loop)]() mutable { std::move(loop).run(); });
    // A wake-up goes to the running loop; the shutdown ends it.
    ASSERT_TRUE(succeeded(device.container().pause_project_sync(device.project_id())));
    // The returned sender and the one in the slot feed the same loop, so either could carry the
    // shutdown. A true result means the receiver was still there.
    EXPECT_TRUE(start.sender.send(SchedulerCommand{SchedulerCommand::Shutdown{}}));
    // Must come before the last call, which relies on the loop having ended, and before the thread
    // object is destroyed, as destroying a joinable thread terminates the program.
    loop.join();
    // The loop has dropped its receiver: later wake-ups are lost quietly.
    EXPECT_TRUE(succeeded(device.container().resume_project_sync(device.project_id())));
}

}  // namespace
}  // namespace quillset
