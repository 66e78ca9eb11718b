// test-label: scheduler
// The scheduler loop over a real container, database and iCloud-style store
// folder, on the test clock: which operations wake it, and what a wake-up may
// and may not bring forward.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/service/icloud_connection.hpp"
#include "core/service/scheduler/scheduler_service.hpp"
#include "core/service/storage_switch.hpp"
#include "testing/fake_clock.hpp"
#include "testing/sync_device.hpp"
#include "testing/temp_dir.hpp"

namespace quillset {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::seconds;
using testing::ManualClock;
using testing::SyncDevice;
using testing::SyncDeviceOptions;

constexpr std::string_view kAgents = "# Agents\n\nKeep answers short.\n";
constexpr std::string_view kIdentity = "github.com/acme/widgets";
// The identity of the project every device starts with.
constexpr std::string_view kDeviceIdentity = "github.com/acme/device-project";

// A folder of the project `identity` names, with its AGENTS.md.
fs::path project_folder(const fs::path& folder, std::string_view identity = kIdentity) {
    testing::write_test_file(folder / ".git/config",
                             "[remote \"origin\"]\n\turl = https://" + std::string(identity) + ".git\n");
    testing::write_test_file(folder / "AGENTS.md", kAgents);
    return fs::canonical(folder);
}

template <typename T>
T ok(Result<T> result) {
    if (!result) throw std::runtime_error(result.error().to_string());
    if constexpr (!std::is_void_v<T>) return std::move(*result);
}

// One installation whose scheduler loop runs on its own thread against the
// test clock, which moves only when the test moves it. The device's own
// project is a manual one of another identity unless a test changes it.
class ScheduledDevice {
public:
    explicit ScheduledDevice(bool connected = true)
        : device_(options(connected)) {
        auto [sender, receiver] = make_scheduler_channel();
        device_.container().set_scheduler_sender(std::move(sender));
        SchedulerContext context = scheduler_context(device_.container());
        context.clock = &clock_;
        loop_ = std::thread([context = std::move(context), receiver = std::move(receiver)]() mutable {
            run_scheduler_loop(context, std::move(receiver));
        });
    }
    ~ScheduledDevice() {
        if (auto sender = device_.container().scheduler_sender()) sender->send({SchedulerCommand::Shutdown{}});
        loop_.join();
    }
    ScheduledDevice(const ScheduledDevice&) = delete;
    ScheduledDevice& operator=(const ScheduledDevice&) = delete;

    // The sleep the loop has just begun, measured from now; none when it waits
    // for a command without a deadline.
    std::optional<seconds> next_sleep() { return sleeps_.next(); }
    // Lets the sleep run out and answers the one after the pass.
    std::optional<seconds> wake_and_sleep() { return sleeps_.wake_and_next(); }
    // The sleep the loop takes up after every command sent before this one.
    std::optional<seconds> sleep_after_commands() {
        device_.container().scheduler_sender()->send({SchedulerCommand::Reschedule{}});
        return next_sleep();
    }

    // The store's copy of a file of the project `identity`.
    std::optional<std::string> stored(std::string_view relative_path, std::string_view identity = kIdentity) const {
        const fs::path path = store_ / "projects" / identity / relative_path;
        if (!fs::exists(path)) return std::nullopt;
        return testing::read_file(path);
    }
    std::size_t completed_syncs() {
        std::size_t count = 0;
        for (const auto& type : device_.events().event_types()) count += type == "syncCompleted" ? 1 : 0;
        return count;
    }

    ManualClock& clock() { return clock_; }
    SyncDevice& device() { return device_; }
    const CoreServiceContainer& container() { return device_.container(); }
    const fs::path& store() const { return store_; }
    fs::path folder(std::string_view name) const { return folders_ / name; }

    // The project as it stands, with the scheduler's memory of a run just now.
    void ran_now(const Project& project) {
        device_.update_project(project);
        std::lock_guard lock(container().scheduler().mutex);
        container().scheduler().value.record_success(project.id, clock_.now());
    }

private:
    SyncDeviceOptions options(bool connected) {
        fs::create_directories(store_);
        SyncDeviceOptions options = testing::icloud_folder_device(store_);
        if (!connected) options.provider_type = std::nullopt;
        options.canonical_identity = std::string(kDeviceIdentity);
        options.clock = &clock_;
        return options;
    }

    testing::TempDir folders_;
    fs::path store_ = folders_ / "store";
    ManualClock clock_;
    SyncDevice device_;
    std::thread loop_;
    testing::LoopSleeps sleeps_{clock_};
};

TEST(SchedulerWakeUpTest, ARegisteredIntervalProjectIsSyncedAtOnceAndAQueuedDeletionWaitsForItsInterval) {
    ScheduledDevice scheduled;
    EXPECT_EQ(scheduled.next_sleep(), std::nullopt);  // only a manual project: nothing to wait for

    const fs::path folder = project_folder(scheduled.folder("widgets"));
    const Project project = ok(scheduled.container().register_project(
        folder.native(), scheduled.device().connection()->id, SyncPolicy::interval(900)));
    // Registering alone wakes the loop, which syncs the project within a second.
    EXPECT_EQ(scheduled.next_sleep(), seconds(1));
    const Timestamp first_sync = scheduled.clock().now().plus(1s);
    EXPECT_EQ(scheduled.wake_and_sleep(), seconds(900));
    EXPECT_EQ(scheduled.stored("AGENTS.md"), kAgents);
    EXPECT_EQ(scheduled.completed_syncs(), 1U);

    // Deleted 10 s later and queued as the watcher would: the interval still holds.
    scheduled.clock().advance(10s);
    fs::remove(folder / "AGENTS.md");
    const auto queued = ok(scheduled.container().evaluate_file_change(project.id, "AGENTS.md"));
    ASSERT_TRUE(queued.has_value());
    EXPECT_EQ(queued->change_type, ChangeType::Delete);
    scheduled.clock().advance(50s);
    EXPECT_EQ(scheduled.sleep_after_commands(), seconds(840));
    EXPECT_EQ(scheduled.stored("AGENTS.md"), kAgents);
    EXPECT_EQ(scheduled.completed_syncs(), 1U);

    // When the interval has passed since the first sync, the deletion goes out.
    EXPECT_EQ(scheduled.wake_and_sleep(), seconds(900));
    EXPECT_EQ(scheduled.clock().now(), first_sync.plus(900s));
    EXPECT_EQ(scheduled.stored("AGENTS.md"), std::nullopt);
    EXPECT_EQ(scheduled.completed_syncs(), 2U);
}

TEST(SchedulerWakeUpTest, AnImmediateProjectsQueuedChangeIsSyncedAtOnce) {
    ScheduledDevice scheduled;
    EXPECT_EQ(scheduled.next_sleep(), std::nullopt);
    SyncDevice& device = scheduled.device();
    device.set_sync_policy(SyncPolicy::immediate());
    device.write("AGENTS.md", kAgents);

    // Queued as the watcher would: the pass runs before the loop sleeps again, with no time passing.
    ASSERT_TRUE(ok(scheduled.container().evaluate_file_change(device.project_id(), "AGENTS.md")).has_value());
    EXPECT_EQ(scheduled.next_sleep(), std::nullopt);
    EXPECT_EQ(scheduled.stored("AGENTS.md", kDeviceIdentity), kAgents);
    EXPECT_EQ(scheduled.completed_syncs(), 1U);
}

struct WakeCase {
    const char* name;
    bool connected;
    // Leaves the device's project held back for longer than a second.
    std::function<void(ScheduledDevice&)> hold_back;
    // The operation under test; answers the folder the project is synced from afterwards.
    std::function<fs::path(ScheduledDevice&)> change;
};

// The device's project with the 15-minute interval, without its folder when `cloud_only`.
Project interval_project(ScheduledDevice& scheduled, bool cloud_only) {
    Project project = scheduled.device().project();
    project.sync_policy = SyncPolicy::interval(900);
    if (cloud_only) project.local_path.reset();
    return project;
}

TEST(SchedulerWakeUpTest, BindingRelinkingAndConnectingStorageWakeTheLoopToSyncAtOnce) {
    const std::vector<WakeCase> cases = {
        {"binding a cloud-only workspace", true, [](ScheduledDevice& s) { s.ran_now(interval_project(s, true)); },
         [](ScheduledDevice& s) {
             const fs::path folder = project_folder(s.folder("bound"), kDeviceIdentity);
             ok(s.container().bind_local_folder(s.device().project_id(), folder.native()));
             return folder;
         }},
        {"relinking to a moved folder", true, [](ScheduledDevice& s) { s.ran_now(interval_project(s, false)); },
         [](ScheduledDevice& s) {
             const fs::path folder = project_folder(s.folder("moved"), kDeviceIdentity);
             ok(s.container().relink_project(s.device().project_id(), folder.native()));
             return folder;
         }},
        {"connecting storage after failed syncs", false,
         [](ScheduledDevice& s) {
             s.device().set_sync_policy(SyncPolicy::interval(900));
             testing::write_test_file(s.device().folder() / "AGENTS.md", kAgents);
             EXPECT_EQ(s.sleep_after_commands(), seconds(1));
             // No store yet: every attempt fails and the retries draw apart.
             for (const auto retry : {2s, 4s, 8s, 16s, 32s}) EXPECT_EQ(s.wake_and_sleep(), retry);
         },
         [](ScheduledDevice& s) {
             ok(connect_icloud_drive(s.container(), s.store().native()));
             return s.device().folder();
         }},
    };
    for (const WakeCase& wake : cases) {
        SCOPED_TRACE(wake.name);
        ScheduledDevice scheduled(wake.connected);
        scheduled.next_sleep();
        wake.hold_back(scheduled);
        EXPECT_GT(scheduled.sleep_after_commands(), seconds(1));
        EXPECT_EQ(scheduled.stored("AGENTS.md", kDeviceIdentity), std::nullopt);

        const fs::path folder = wake.change(scheduled);
        EXPECT_EQ(scheduled.next_sleep(), seconds(1));
        EXPECT_EQ(scheduled.wake_and_sleep(), seconds(900));
        EXPECT_EQ(scheduled.device().project().local_path, folder.native());
        EXPECT_EQ(scheduled.stored("AGENTS.md", kDeviceIdentity), kAgents);
    }
}

std::string command_name(const SchedulerCommand& command) {
    if (std::holds_alternative<SchedulerCommand::Reschedule>(command.value)) return "Reschedule";
    if (std::holds_alternative<SchedulerCommand::RunDueSyncs>(command.value)) return "RunDueSyncs";
    return "another command";
}

// Which operations send what, read straight off the channel.
TEST(SchedulerWakeUpTest, EveryChangeOfWhichProjectIsDueSendsOneWakeUpAndAnIntervalProjectsChangeNone) {
    using Commands = std::vector<std::string>;
    struct Case {
        const char* name;
        std::function<void(SyncDevice&, const fs::path& spare)> run;
        Commands sent;
    };
    const std::vector<Case> cases = {
        {"register", [](SyncDevice& d, const fs::path& spare) {
             ok(d.container().register_project(project_folder(spare, "github.com/acme/other").native(), std::nullopt,
                                               SyncPolicy::interval(900)));
         }, {"Reschedule"}},
        {"remove", [](SyncDevice& d, const fs::path&) { ok(d.container().remove_project(d.project_id())); },
         {"Reschedule"}},
        {"connect storage", [](SyncDevice& d, const fs::path& spare) {
             ok(connect_icloud_drive(d.container(), spare.native()));
         }, {"Reschedule"}},
        {"choose a repository", [](SyncDevice& d, const fs::path&) {
             ok(d.container().select_github_repository(d.connection()->id, "acme/context"));
         }, {"Reschedule"}},
        {"connect and switch storage", [](SyncDevice& d, const fs::path& spare) {
             const StorageConnection other = ok(connect_icloud_drive(d.container(), spare.native()));
             ok(switch_storage_provider(d.container(), d.project_id(), other.id, MigrationMode::StartFresh));
         }, {"Reschedule", "Reschedule"}},
        {"disconnect", [](SyncDevice& d, const fs::path&) {
             ok(d.container().disconnect_storage_connection(d.connection()->id));
         }, {"Reschedule"}},
        {"a change of an interval project", [](SyncDevice& d, const fs::path&) {
             d.set_sync_policy(SyncPolicy::interval(900));
             d.write("AGENTS.md", kAgents);
             EXPECT_TRUE(ok(d.container().evaluate_file_change(d.project_id(), "AGENTS.md")).has_value());
         }, {}},
        {"a change of an immediate project", [](SyncDevice& d, const fs::path&) {
             d.set_sync_policy(SyncPolicy::immediate());
             d.write("AGENTS.md", kAgents);
             EXPECT_TRUE(ok(d.container().evaluate_file_change(d.project_id(), "AGENTS.md")).has_value());
         }, {"RunDueSyncs"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempDir spare;
        SyncDevice device;
        auto [sender, receiver] = make_scheduler_channel();
        device.container().set_scheduler_sender(std::move(sender));
        c.run(device, spare / "folder");
        Commands sent;
        while (auto command = receiver.try_recv()) sent.push_back(command_name(*command));
        EXPECT_EQ(sent, c.sent);
    }
}

}  // namespace
}  // namespace quillset
