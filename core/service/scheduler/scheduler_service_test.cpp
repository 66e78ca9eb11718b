// test-label: scheduler
#include "core/service/scheduler/scheduler_service.hpp"

#include <chrono>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"
#include "testing/in_memory_provider.hpp"
#include "testing/process_log.hpp"
#include "testing/sync_device.hpp"

namespace quillset {
namespace {

using std::chrono::seconds;
using ::testing::ElementsAre;
using testing::InMemoryStore;
using testing::ManualClock;
using testing::SyncDevice;
using testing::SyncDeviceOptions;

// Leaves every other Project field at its default, so a test sets a pause or a disabled sync on
// the returned value.
Project scheduled_project(std::string id, SyncPolicy policy) {
    Project project;
    project.id = std::move(id);
    project.sync_policy = policy;
    return project;
}

// The loop on its own thread against an in-memory project list and a sync
// function that records each call and answers scripted outcomes (success
// when nothing is scripted). Time moves only when the test moves it.
class SchedulerLoopTest : public ::testing::Test {
protected:
    // The loop has to end before any member is destroyed: its callbacks use this fixture's fields,
    // and destroying a std::thread that is still joinable ends the process.
    ~SchedulerLoopTest() override { stop_loop(); }

    // The callbacks capture this and the context points at the fixture's clock, so a context must
    // not outlive the fixture. Only the scheduler state is shared by ownership.
    SchedulerContext context() {
        return SchedulerContext{
            .state = state,
            .clock = &clock,
            .list_projects = [this]() -> Result<std::vector<Project>> {
                std::lock_guard lock(mutex);
                if (listing_fails) return fail(ErrorCode::DatabaseError, "SQLite operation failed");
                return projects;
            },
            .has_pending_changes = [this](std::string_view id) -> Result<bool> {
                std::lock_guard lock(mutex);
                // A failing queue lookup for one project. The first test also lists this id as
                // pending, so its absence from the synced ids comes from the error and not from an
                // empty queue.
                if (id == "broken-queue") return fail(ErrorCode::DatabaseError, "SQLite operation failed");
                return pending.contains(std::string(id));
            },
            .sync_project = [this](std::string_view id) -> Result<SyncActivityStatus> {
                std::lock_guard lock(mutex);
                // The call is recorded before an outcome is picked, so failed and AlreadySyncing
                // attempts appear in the list as well.
                synced.emplace_back(id);
                // Gives a sync a length on the test clock, which lets a test tell the time a pass
                // or command began from the time a sync returned.
                clock.advance(sync_duration);
                if (outcomes.empty()) return SyncActivityStatus::Success;
                auto outcome = std::move(outcomes.front());
                outcomes.pop_front();
                return outcome;
            },
        };
    }

    void start_loop() {
        auto [tx, rx] = make_scheduler_channel();
        sender.emplace(std::move(tx));
        // The receiver is moved into the thread and then on into the loop. The second move changes
        // the captured value, hence the mutable lambda.
        loop = std::thread([context = context(), rx = std::move(rx)]() mutable {
            run_scheduler_loop(context, std::move(rx));
        });
    }

    // The sender goes first: a loop waiting without a deadline ends only when the channel closes,
    // so joining before the reset would hang. The joinable check covers tests that never started
    // the loop or have already joined it.
    void stop_loop() {
        sender.reset();
        if (loop.joinable()) loop.join();
    }

    // The sleep the loop has just begun, measured from now; none when it waits
    // for a command without a deadline.
    std::optional<seconds> next_sleep() { return sleeps.next(); }
    // Lets the sleep the loop is in run out and answers the one after the pass.
    std::optional<seconds> wake_and_sleep() { return sleeps.wake_and_next(); }

    // Runs the callable under the state's lock and passes its return type through unchanged.
    // Callables that hand something out should return a copy, since a pointer or reference into
    // the state would outlive the lock.
    template <typename F>
    decltype(auto) with_state(F&& use) {
        std::lock_guard lock(state->mutex);
        return std::forward<F>(use)(state->value);
    }

    // Answers a copy made under the lock, because the loop's thread may append while the test
    // compares.
    std::vector<std::string> synced_ids() {
        std::lock_guard lock(mutex);
        return synced;
    }

    ManualClock clock;
    std::shared_ptr<Guarded<SchedulerState>> state = std::make_shared<Guarded<SchedulerState>>();
    // Guards the fields the callbacks share with the test thread. Values set before start_loop
    // need no lock, since starting the thread makes them visible to it.
    std::mutex mutex;
    std::vector<Project> projects;
    bool listing_fails = false;
    std::set<std::string> pending;
    std::deque<Result<SyncActivityStatus>> outcomes;
    std::vector<std::string> synced;
    std::chrono::nanoseconds sync_duration{0};
    std::optional<SchedulerSender> sender;
    std::thread loop;
    // Must stay below clock: members are initialised in declaration order, and this one takes the
    // clock.
    testing::LoopSleeps sleeps{clock};
};

TEST_F(SchedulerLoopTest, FirstPassComesAfterOneSecondAndSyncsOnlyDueProjects) {
    projects = {scheduled_project("interval", SyncPolicy::interval(60)), scheduled_project("manual", SyncPolicy::manual()),
                scheduled_project("immediate-with-rows", SyncPolicy::immediate()),
                scheduled_project("immediate-without", SyncPolicy::immediate()),
                scheduled_project("broken-queue", SyncPolicy::immediate())};
    pending = {"immediate-with-rows", "broken-queue"};
    start_loop();

    EXPECT_EQ(next_sleep(), seconds(1));
    // The moment the sleep runs out is the moment the pass begins. With a sync_duration of zero,
    // it is also the run time expected at the end of the test.
    const Timestamp pass_time = sleeps.deadline();
    EXPECT_EQ(wake_and_sleep(), seconds(60));
    EXPECT_THAT(synced_ids(), ElementsAre("interval", "immediate-with-rows"));
    EXPECT_EQ(with_state([](SchedulerState& s) { return s.last_run_of("interval"); }), pass_time);
}

TEST_F(SchedulerLoopTest, FailingSyncIsRetriedAfterTwoFourAndEightSeconds) {
    // An immediate project offers no interval of its own: only its retry time wakes the loop.
    projects = {scheduled_project("p", SyncPolicy::immediate())};
    // The scripted sync never removes this entry, so the project still has a queued change at each
    // retry.
    pending = {"p"};
    outcomes.push_back(fail(ErrorCode::ProviderError, "down"));
    outcomes.push_back(fail(ErrorCode::ProviderError, "down"));
    outcomes.push_back(fail(ErrorCode::ProviderError, "down"));
    // Separates the two possible starting points of a retry: counted from the start of the pass,
    // only 1.7 s of the first 2 s delay would be left.
    sync_duration = std::chrono::milliseconds(300);
    start_loop();

    EXPECT_EQ(next_sleep(), seconds(60));
    // Each retry is measured from the moment the failed sync returned.
    EXPECT_EQ(wake_and_sleep(), seconds(2));
    EXPECT_EQ(wake_and_sleep(), seconds(4));
    EXPECT_EQ(wake_and_sleep(), seconds(8));
    // The three scripted failures are used up, so the fourth sync succeeds and the retry delay no
    // longer applies.
    EXPECT_EQ(wake_and_sleep(), seconds(60));
    EXPECT_EQ(synced_ids().size(), 4U);
    const auto backoff = with_state([](SchedulerState& s) { return *s.backoff_for("p"); });
    // Success resets the entry to its default value but keeps it, which is why the pointer could
    // be dereferenced above.
    EXPECT_EQ(backoff, SyncBackoff{});
}

TEST_F(SchedulerLoopTest, SyncNowWithoutAProjectSyncsEveryProjectInListOrderWithTheCommandsTime) {
    Project paused = scheduled_project("paused", SyncPolicy::interval(60));
    paused.paused_until = Timestamp::max_value();
    Project disabled = scheduled_project("disabled", SyncPolicy::interval(60));
    disabled.sync_enabled = false;
    // None of the three would be synced by a scheduled pass: one is paused without end, one is
    // manual, one is disabled. SyncNow reaches them all the same.
    projects = {paused, scheduled_project("manual", SyncPolicy::manual()), disabled};
    outcomes = {SyncActivityStatus::Conflict, SyncActivityStatus::AlreadySyncing,
                fail(ErrorCode::NotFound, "gone")};
    // The three syncs end 5, 10 and 15 s after the command, so a record equal to command_time
    // can't come from reading the clock after a sync.
    sync_duration = seconds(5);
    start_loop();

    EXPECT_EQ(next_sleep(), std::nullopt);  // nothing can become due
    const Timestamp command_time = clock.now();
    sender->send({SchedulerCommand::SyncNow{}});
    // Serves as a barrier: the loop begins its next sleep only after the command is done, so the
    // checks below see the final state.
    next_sleep();

    EXPECT_THAT(synced_ids(), ElementsAre("paused", "manual", "disabled"));
    with_state([&](SchedulerState& s) {
        EXPECT_EQ(s.last_run_of("paused"), command_time);  // a conflict still counts as a run
        // AlreadySyncing counts neither as a run nor as a failure.
        EXPECT_EQ(s.last_run_of("manual"), std::nullopt);
        EXPECT_EQ(s.backoff_for("manual"), nullptr);
        ASSERT_NE(s.backoff_for("disabled"), nullptr);
        // This sync returned 15 s after the command, yet the failure carries the command's time. A
        // scheduled pass differs, counting its retry from the sync's return.
        EXPECT_EQ(s.backoff_for("disabled")->last_failure_at, command_time);
    });

    outcomes.push_back(fail(ErrorCode::NotFound, "Project not found with ID 'no-such-project'"));
    // The id is not in the project list. It still goes to sync_project, and the failure is
    // recorded under that id.
    sender->send({SchedulerCommand::SyncNow{"no-such-project"}});
    next_sleep();
    EXPECT_EQ(synced_ids().back(), "no-such-project");
    EXPECT_EQ(with_state([](SchedulerState& s) { return s.backoff_for("no-such-project")->consecutive_failures; }),
              1U);
}

TEST_F(SchedulerLoopTest, OfflineHoldsEverythingBackAndOnlineRecomputesAtOnce) {
    projects = {scheduled_project("p", SyncPolicy::interval(45))};
    // A run recorded now keeps the project from being due for the full 45 s; without it the first
    // sleep would be 1 s.
    with_state([&](SchedulerState& s) { s.record_success("p", clock.now()); });
    start_loop();

    EXPECT_EQ(next_sleep(), seconds(45));
    sender->send({SchedulerCommand::SetNetworkState{NetworkState::Offline}});
    // Only a command can end being offline: the loop sleeps until one comes.
    EXPECT_EQ(next_sleep(), std::nullopt);
    clock.advance(seconds(60));  // 60 s since the last run, yet offline
    EXPECT_TRUE(synced_ids().empty());

    sender->send({SchedulerCommand::SetNetworkState{NetworkState::Online}});
    // The project is 15 s overdue by now (60 s since its run, interval 45 s), and an overdue
    // project gets a sleep of one second, not zero.
    EXPECT_EQ(next_sleep(), seconds(1));
    wake_and_sleep();
    EXPECT_THAT(synced_ids(), ElementsAre("p"));
}

TEST_F(SchedulerLoopTest, RescheduleRecomputesTheSleepAfterAResume) {
    Project paused = scheduled_project("p", SyncPolicy::interval(60));
    paused.paused_until = Timestamp::max_value();
    projects = {paused};
    start_loop();

    EXPECT_EQ(next_sleep(), std::nullopt);
    {
        // The loop's thread reads the list through its callback, so a change made while it runs
        // needs the lock.
        std::lock_guard lock(mutex);
        projects[0].paused_until.reset();
    }
    // Editing the project wakes nothing by itself; the loop would go on waiting without a
    // deadline.
    sender->send({SchedulerCommand::Reschedule{}});
    EXPECT_EQ(next_sleep(), seconds(1));
}

TEST_F(SchedulerLoopTest, APauseThatEndsByItselfWakesTheLoopWhenItEnds) {
    Project paused = scheduled_project("p", SyncPolicy::interval(60));
    paused.paused_until = clock.now().plus(seconds(90));
    projects = {paused};
    start_loop();

    EXPECT_EQ(next_sleep(), seconds(90));
    // The project has never run, so it is due as soon as the pause ends, and its 60 s interval
    // starts with that pass.
    EXPECT_EQ(wake_and_sleep(), seconds(60));
    EXPECT_THAT(synced_ids(), ElementsAre("p"));
}

TEST_F(SchedulerLoopTest, ASyncAlreadyRunningElsewhereLeavesTheRetryStateAsItWas) {
    projects = {scheduled_project("busy", SyncPolicy::interval(60))};
    outcomes = {SyncActivityStatus::AlreadySyncing};
    start_loop();

    EXPECT_EQ(next_sleep(), seconds(1));
    EXPECT_EQ(wake_and_sleep(), seconds(1));  // no run recorded: still due
    with_state([](SchedulerState& s) {
        EXPECT_EQ(s.last_run_of("busy"), std::nullopt);
        EXPECT_EQ(s.backoff_for("busy"), nullptr);
    });

    // RunDueSyncs is a pass at once, without waiting for the timer.
    sender->send({SchedulerCommand::RunDueSyncs{}});
    // The script held one outcome, so this second attempt succeeds and is recorded as a run, which
    // starts the 60 s interval.
    EXPECT_EQ(next_sleep(), seconds(60));
    EXPECT_THAT(synced_ids(), ElementsAre("busy", "busy"));
}

TEST_F(SchedulerLoopTest, AFailedProjectListingCountsAsNoProjects) {
    // This project would be due at once if the listing worked, so an endless sleep can only come
    // from the failure.
    projects = {scheduled_project("never-run", SyncPolicy::interval(60))};
    listing_fails = true;
    EXPECT_EQ(next_scheduler_sleep(context()), std::nullopt);
    run_due_syncs(context());

    start_loop();
    EXPECT_EQ(next_sleep(), std::nullopt);
    sender->send({SchedulerCommand::SyncNow{}});
    EXPECT_EQ(next_sleep(), std::nullopt);
    EXPECT_TRUE(synced_ids().empty());
}

// The same, reading what the process's logger writes meanwhile.
class SchedulerLoopLogTest : public SchedulerLoopTest {
protected:
    // The lines of the log files that tell of the loop's shutdown.
    std::vector<std::string> shutdown_lines() const {
        std::vector<std::string> lines = logged.read();
        std::erase_if(lines, [](const std::string& line) {
            return line.find("Scheduler received shutdown signal, terminating loop.") == std::string::npos;
        });
        return lines;
    }

    const testing::NewLogLines logged;
};

TEST_F(SchedulerLoopLogTest, DroppingTheLastSenderEndsTheLoopWithOneInfoLine) {
    start_loop();
    next_sleep();

    {
        // A copied sender keeps the channel open on its own. Its end at the closing brace must not
        // stop the loop while the fixture's sender lives.
        SchedulerSender other = *sender;
        other.send({SchedulerCommand::Reschedule{}});
    }
    next_sleep();  // still running: another sender remains
    stop_loop();

    // Read only after the join, when the loop has written whatever it will write.
    const std::vector<std::string> lines = shutdown_lines();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_THAT(lines[0], ::testing::HasSubstr("INFO"));
}

TEST_F(SchedulerLoopLogTest, StopIsAcknowledgedAndEndsTheLoopQuietly) {
    start_loop();
    next_sleep();

    SchedulerCommand::Stop stop;
    // The future has to be taken before stop is moved into the channel.
    auto acknowledged = stop.acknowledge.get_future();
    sender->send({std::move(stop)});
    acknowledged.get();
    // Joins directly, with the sender still alive, to show that Stop and not a closed channel
    // ended the loop.
    loop.join();

    // With the loop gone, send reports that the command can't be delivered.
    EXPECT_FALSE(sender->send({SchedulerCommand::Reschedule{}}));
    EXPECT_TRUE(shutdown_lines().empty());
}

// The production binding, over a real container, database and sync entry.
TEST(SchedulerBindingTest, PassesSyncThroughTheContainerAndRecordInItsState) {
    auto store = std::make_shared<InMemoryStore>();
    SyncDevice device(testing::in_memory_device(store));
    device.write("AGENTS.md", "# rules\n");
    device.set_sync_policy(SyncPolicy::interval(60));
    const Project project = device.project();
    const SchedulerContext context = scheduler_context(device.container());

    run_due_syncs(context);
    EXPECT_EQ(store->get(*project.canonical_identity, "AGENTS.md"), "# rules\n");
    {
        auto& state = device.container().scheduler();
        std::lock_guard lock(state.mutex);
        EXPECT_TRUE(state.value.last_run_of(project.id).has_value());
    }
    run_due_syncs(context);  // not due again for a minute
    // Two passes but one pair of events: the second pass found nothing due.
    EXPECT_THAT(device.events().event_types(), ElementsAre("syncStarted", "syncCompleted"));

    EXPECT_EQ(project_has_pending_changes(device.container().db(), project.id), Result<bool>(false));
    // A row whose status is Failed still counts as a pending change.
    device.add_pending("AGENTS.md", ChangeType::Modify, std::nullopt, PendingStatus::Failed);
    EXPECT_EQ(project_has_pending_changes(device.container().db(), project.id), Result<bool>(true));
}

TEST(SchedulerBindingTest, AFailedSyncStartsTheProjectsBackoff) {
    // Without a provider the device has no storage to sync with, so the attempt fails.
    SyncDevice device(SyncDeviceOptions{.provider_type = std::nullopt});
    device.set_sync_policy(SyncPolicy::interval(60));

    run_due_syncs(scheduler_context(device.container()));
    auto& state = device.container().scheduler();
    std::lock_guard lock(state.mutex);
    ASSERT_NE(state.value.backoff_for(device.project_id()), nullptr);
    EXPECT_EQ(state.value.backoff_for(device.project_id())->consecutive_failures, 1U);
}

}  // namespace
}  // namespace quillset
