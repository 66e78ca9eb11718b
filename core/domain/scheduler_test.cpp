// test-label: scheduler
#include "core/domain/scheduler.hpp"

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quillset {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// A fixed moment that the tests shift with at(), so no result depends on the real clock.
const Timestamp kNow = Timestamp::from_unix(1'767'225'600);

// Sets just the id, which keys the scheduler's maps, and the policy. The tests rely on a default
// Project being enabled and not paused.
Project project_with(std::string id, SyncPolicy policy) {
    Project project;
    project.id = std::move(id);
    project.sync_policy = policy;
    return project;
}

Timestamp at(std::chrono::nanoseconds offset) { return kNow.plus(offset); }

bool nothing_pending(const Project&) { return false; }

TEST(SchedulerBackoff, DelaysDoubleFromTwoSecondsAndStopAtFiveMinutes) {
    SchedulerState state;
    std::vector<std::uint64_t> delays;
    // Every failure happens at the same moment, which shows that the delay follows from the count
    // and not from the time between failures. Forty failures also go past the exponent limit of
    // 30, which takes effect from the 32nd on.
    for (int failure = 1; failure <= 40; ++failure) delays.push_back(state.record_failure("p", kNow));

    EXPECT_EQ(std::vector<std::uint64_t>(delays.begin(), delays.begin() + 9),
              (std::vector<std::uint64_t>{2, 4, 8, 16, 32, 64, 128, 256, 300}));
    for (std::size_t i = 9; i < delays.size(); ++i) EXPECT_EQ(delays[i], 300U) << "failure " << i + 1;
    EXPECT_EQ(state.backoffs.at("p").consecutive_failures, 40U);
}

TEST(SchedulerBackoff, FirstFailureSetsTheRetryTimeAndASuccessResetsButKeepsTheEntry) {
    SchedulerState state;
    state.record_failure("p", kNow);
    // The reference stays valid through the later calls, because they change this map entry in
    // place and never remove it.
    const SyncBackoff& backoff = state.backoffs.at("p");
    EXPECT_EQ(backoff.consecutive_failures, 1U);
    EXPECT_EQ(backoff.last_failure_at, kNow);
    EXPECT_EQ(backoff.next_retry_at, at(seconds(2)));
    state.record_failure("p", at(seconds(3)));
    // The second failure waits 4 s, counted from its own time and not from the earlier retry time:
    // 3 + 4 = 7.
    EXPECT_EQ(backoff.next_retry_at, at(seconds(7)));

    state.record_success("p", at(seconds(10)));
    EXPECT_EQ(state.backoffs.at("p"), SyncBackoff{});
    EXPECT_EQ(state.last_run_of("p"), at(seconds(10)));
    // Without the reset this would be the third failure in a row and answer 8.
    EXPECT_EQ(state.record_failure("p", at(seconds(11))), 2U);

    // A success of a project that never failed creates no retry entry.
    state.record_success("q", kNow);
    EXPECT_EQ(state.backoff_for("q"), nullptr);
}

// The blocked projects are given pending changes where possible, so a wrong result cannot be
// blamed on having nothing to sync.
TEST(SchedulerDueTest, FirstMatchingRuleDecides) {
    const Project interval = project_with("interval", SyncPolicy::interval(60));
    Project disabled = interval;
    disabled.sync_enabled = false;
    Project paused = interval;
    paused.paused_until = at(seconds(1));
    Project pause_over = interval;
    // One millisecond is enough to end a pause, as the times are compared exactly and not in whole
    // seconds.
    pause_over.paused_until = at(milliseconds(-1));
    const Project immediate = project_with("immediate", SyncPolicy::immediate());
    const Project manual = project_with("manual", SyncPolicy::manual());
    const Project zero_interval = project_with("zero", SyncPolicy::interval(0));

    SchedulerState state;
    struct Case {
        const char* name;
        // A reference, so the projects above must outlive the table.
        const Project& project;
        bool pending;
        bool due;
    };
    const Case cases[] = {
        {"interval never run", interval, false, true},
        {"disabled", disabled, true, false},
        {"paused", paused, true, false},
        {"pause run out", pause_over, false, true},
        {"immediate with pending rows", immediate, true, true},
        {"immediate without", immediate, false, false},
        {"manual", manual, true, false},
        {"interval of zero", zero_interval, true, false},
    };
    for (const Case& c : cases) EXPECT_EQ(state.is_due(c.project, c.pending, kNow), c.due) << c.name;

    // Being offline overrides the rows that were due a moment ago, with the same state and
    // projects.
    state.network_state = NetworkState::Offline;
    for (const Case& c : cases) EXPECT_FALSE(state.is_due(c.project, c.pending, kNow)) << "offline: " << c.name;
}

TEST(SchedulerDueTest, IntervalCountsWholeSecondsSinceTheLastRun) {
    const Project project = project_with("p", SyncPolicy::interval(60));
    SchedulerState state;
    state.record_success("p", kNow);

    // The 59.5 s elapsed truncate to 59, so the project is not due. The sleep is 60 - 59 = 1 s,
    // which ends half a second after the interval does rather than before it.
    EXPECT_FALSE(state.is_due(project, false, at(milliseconds(59'500))));
    EXPECT_EQ(state.next_delay({&project, 1}, at(milliseconds(59'500)), nothing_pending), 1U);
    EXPECT_TRUE(state.is_due(project, false, at(seconds(60))));
    // A clock that went back never makes the interval run out.
    EXPECT_FALSE(state.is_due(project, false, at(seconds(-120))));
}

TEST(SchedulerDueTest, RetryTimeHoldsBackUntilItPassesWhileTheSleepStaysOneSecond) {
    const Project project = project_with("p", SyncPolicy::interval(60));
    SchedulerState state;
    state.record_failure("p", kNow);  // retry at +2 s, interval long run out

    // The project has never run, so its interval holds nothing back and the retry time alone
    // decides.
    EXPECT_FALSE(state.is_due(project, false, at(milliseconds(1'900))));
    // The 0.1 s left truncates to 0 and is raised to 1.
    EXPECT_EQ(state.next_delay({&project, 1}, at(milliseconds(1'900)), nothing_pending), 1U);
    EXPECT_TRUE(state.is_due(project, false, at(seconds(2) + milliseconds(1))));
}

TEST(SchedulerSleep, ShortestWaitUntilAProjectCanBecomeDueAndNoneWhenNothingCan) {
    SchedulerState state;
    // The state is filled first and the projects follow; the ids join the two. Of an interval of
    // 60 s, 10 s have passed here, which leaves 50.
    state.record_success("ran-10s-ago", at(seconds(-10)));
    state.record_success("long", kNow);
    // The first failure waits 2 s, so the retry falls at -1.6 + 2 = 0.4 s.
    state.record_failure("waiting-retrying", at(milliseconds(-1'600)));  // retry 0.4 s from now
    state.record_success("retry-outlasts", at(seconds(-100)));
    // The fifth failure in a row waits 2 * 2^4 = 32 s. The interval of 60 s ended long ago, with
    // the last run 100 s back, so the retry wait is the longer hold.
    for (int failure = 0; failure < 5; ++failure) state.record_failure("retry-outlasts", kNow);  // retry in 32 s
    state.record_success("interval-outlasts", at(seconds(-10)));
    state.record_failure("interval-outlasts", kNow);  // retry in 2 s, interval ends in 50 s
    state.record_failure("retry-over", at(seconds(-5)));
    state.record_failure("manual-retrying", at(milliseconds(-1'600)));

    const Project ran_10s_ago = project_with("ran-10s-ago", SyncPolicy::interval(60));
    const Project long_interval = project_with("long", SyncPolicy::interval(7200));
    const Project never_run = project_with("never", SyncPolicy::interval(60));
    const Project waiting_retrying = project_with("waiting-retrying", SyncPolicy::immediate());
    const Project retry_outlasts = project_with("retry-outlasts", SyncPolicy::interval(60));
    const Project interval_outlasts = project_with("interval-outlasts", SyncPolicy::interval(60));
    const Project retry_over = project_with("retry-over", SyncPolicy::manual());
    const Project manual_retrying = project_with("manual-retrying", SyncPolicy::manual());
    Project paused = never_run;
    // The largest timestamp marks a pause without an end, which gives no time to wake at.
    paused.paused_until = Timestamp::max_value();
    Project pause_ending = never_run;
    pause_ending.paused_until = at(seconds(90));
    Project pause_ending_first = ran_10s_ago;
    // The pause ends after 20 s but the interval still has 50 s to go, so 50 is expected.
    pause_ending_first.paused_until = at(seconds(20));
    // Its id does not start with "waiting", so it has no pending changes, and the end of its pause
    // is no reason to wake.
    Project immediate_pause_ending = project_with("immediate", SyncPolicy::immediate());
    immediate_pause_ending.paused_until = at(seconds(5));
    Project disabled = never_run;
    disabled.sync_enabled = false;
    const Project immediate = project_with("immediate", SyncPolicy::immediate());
    const Project waiting = project_with("waiting", SyncPolicy::immediate());
    Project waiting_paused = waiting;
    // The pause already sets a hold, so the 60 s for changes still queued does not apply and 5 is
    // expected.
    waiting_paused.paused_until = at(seconds(5));
    const Project zero = project_with("zero", SyncPolicy::interval(0));
    // Pending changes are read from the id, so a copy of a project such as waiting_paused has them
    // too.
    const auto pending = [](const Project& project) { return project.id.starts_with("waiting"); };

    struct Case {
        const char* name;
        // Held by value, unlike the table of the due test; next_delay views the vector as a span.
        std::vector<Project> projects;
        std::optional<std::uint64_t> delay;
    };
    // Rows with several projects check that the shortest wait wins and that projects unable to
    // become due do not affect it.
    const std::vector<Case> cases = {
        {"no projects", {}, std::nullopt},
        {"nothing can become due",
         {paused, disabled, immediate, zero, retry_over, manual_retrying, immediate_pause_ending},
         std::nullopt},
        {"interval never run", {immediate, never_run}, 1},
        {"rest of an interval", {ran_10s_ago, immediate}, 50},
        {"capped at an hour", {long_interval}, 3600},
        {"retry 0.4 s away", {waiting_retrying, ran_10s_ago}, 1},
        {"a retry wait longer than the rest of the interval", {retry_outlasts}, 32},
        {"an interval longer than the retry wait", {interval_outlasts}, 50},
        {"a pause that ends by itself", {pause_ending, paused}, 90},
        {"a pause ending before the interval", {pause_ending_first}, 50},
        {"changes waiting for an immediate project", {waiting, long_interval}, 60},
        {"changes waiting behind a pause", {waiting_paused}, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(state.next_delay(c.projects, kNow, pending), c.delay) << c.name;

    // Offline, even the rows that gave a delay above must answer none, since no sleep can make a
    // project due.
    state.network_state = NetworkState::Offline;
    for (const Case& c : cases) EXPECT_EQ(state.next_delay(c.projects, kNow, pending), std::nullopt) << "offline: " << c.name;
}

TEST(SchedulerSleep, AProjectStartingOverIsDueAtOnceAndAStorageChangeEndsEveryRetryWait) {
    const Project project = project_with("p", SyncPolicy::interval(900));
    const Project other = project_with("q", SyncPolicy::interval(900));
    SchedulerState state;
    state.record_success("p", kNow);
    // This sets the retry to 7 s. At 6 s, where the checks below look, both the retry wait and the
    // interval of 900 s would hold the project back, so start_over has to clear both.
    state.record_failure("p", at(seconds(5)));
    state.record_success("q", kNow);
    // Nine failures reach the longest wait of 300 s, far past the moment checked below.
    for (int failure = 0; failure < 9; ++failure) state.record_failure("q", at(seconds(5)));

    state.start_over("p");
    EXPECT_TRUE(state.is_due(project, false, at(seconds(6))));
    EXPECT_EQ(state.next_delay({&project, 1}, at(seconds(6)), nothing_pending), 1U);
    // Dereferencing needs an entry, so this also shows that start_over resets the retry state
    // without removing it.
    EXPECT_EQ(*state.backoff_for("p"), SyncBackoff{});
    EXPECT_EQ(state.last_run_of("q"), kNow);  // others keep their runs

    state.end_retry_waits();
    EXPECT_EQ(*state.backoff_for("q"), SyncBackoff{});
    EXPECT_EQ(state.last_run_of("q"), kNow);  // the interval still counts from the last run
    EXPECT_FALSE(state.is_due(other, false, at(seconds(6))));
    // The count began again; a tenth failure in a row would have answered 300.
    EXPECT_EQ(state.record_failure("q", at(seconds(7))), 2U);
}

TEST(SchedulerTime, WholeSecondsTruncateTowardZeroOverTheWholeRange) {
    EXPECT_EQ(whole_seconds_between(kNow, at(milliseconds(4'700))), 4);
    EXPECT_EQ(whole_seconds_between(kNow, at(milliseconds(-500))), 0);
    // The fields differ by -2 s and +0.5 s; the correction moves the result toward zero, to -1.
    EXPECT_EQ(whole_seconds_between(kNow, at(milliseconds(-1'500))), -1);
    // Starting half a second late costs one whole second, because the end's sub-second part is
    // smaller than that half.
    EXPECT_EQ(whole_seconds_between(Timestamp::from_unix(0, 500'000'000), Timestamp::max_value()),
              Timestamp::max_value().unix_seconds() - 1);
}

}  // namespace
}  // namespace quillset
