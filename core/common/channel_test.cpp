// test-label: scheduler
#include "core/common/channel.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

using std::chrono::seconds;
using testing::ManualClock;

TEST(Channel, DeliversInOrderAndClosesWhenTheLastSenderGoes) {
    auto [sender, receiver] = make_channel<std::string>();
    std::optional<Sender<std::string>> copy(sender);
    EXPECT_TRUE(sender.send("one"));
    EXPECT_TRUE(copy->send("two"));

    { auto gone = std::move(sender); }
    EXPECT_EQ(receiver.recv(), "one");
    copy->send("three");
    copy.reset();
    // Messages sent before the close are still received, then the end shows.
    EXPECT_EQ(receiver.recv(), "two");
    EXPECT_EQ(receiver.recv(), "three");
    EXPECT_EQ(receiver.recv(), std::nullopt);
    EXPECT_EQ(receiver.try_recv(), std::nullopt);
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto channel = make_channel<int>();
    Sender<int> sender = std::move(channel.first);
    { auto gone = std::move(channel.second); }
    EXPECT_FALSE(sender.send(1));
}

TEST(Channel, MoveOnlyMessagesPass) {
    auto [sender, receiver] = make_channel<std::unique_ptr<int>>();
    sender.send(std::make_unique<int>(7));
    EXPECT_EQ(**receiver.recv(), 7);
}

TEST(ChannelTimedReceive, EndsWhenTheClockReachesTheDeadline) {
    ManualClock clock;
    auto [sender, receiver] = make_channel<int>();
    const Timestamp deadline = clock.now().plus(seconds(5));
    std::optional<TimedReceive<int>> answer;
    std::thread waiter([&] { answer = receiver.recv_until(deadline, clock); });

    EXPECT_EQ(clock.next_wait(), deadline);
    clock.advance(seconds(4));
    sender.send(1);  // an early wake-up hands the message over
    waiter.join();
    ASSERT_TRUE(std::holds_alternative<int>(*answer));

    std::thread again([&] { answer = receiver.recv_until(deadline, clock); });
    EXPECT_EQ(clock.next_wait(), deadline);
    clock.advance(seconds(1));
    again.join();
    EXPECT_TRUE(std::holds_alternative<ChannelTimedOut>(*answer));
}

TEST(ChannelTimedReceive, AMessageOrTheLastSenderGoingEndsALongWaitAtOnce) {
    ManualClock clock;
    auto [sender, receiver] = make_channel<int>();
    const Timestamp far = clock.now().plus(std::chrono::hours(1));
    std::optional<TimedReceive<int>> answer;

    std::thread first([&] { answer = receiver.recv_until(far, clock); });
    ASSERT_TRUE(clock.next_wait());
    sender.send(42);
    first.join();
    ASSERT_TRUE(std::holds_alternative<int>(*answer));
    EXPECT_EQ(std::get<int>(*answer), 42);

    std::thread second([&] { answer = receiver.recv_until(far, clock); });
    ASSERT_TRUE(clock.next_wait());
    { auto gone = std::move(sender); }
    second.join();
    EXPECT_TRUE(std::holds_alternative<ChannelClosed>(*answer));
}

TEST(ChannelTimedReceive, WhenBothAreReadyEitherMayWin) {
    ManualClock clock;
    auto [sender, receiver] = make_channel<int>();
    sender.send(1);
    int messages = 0;
    int timeouts = 0;
    for (int look = 0; look < 200; ++look) {
        const auto answer = receiver.recv_until(clock.now(), clock);
        if (std::holds_alternative<int>(answer)) {
            ++messages;
            sender.send(1);
        } else {
            ASSERT_TRUE(std::holds_alternative<ChannelTimedOut>(answer));
            ++timeouts;
        }
    }
    EXPECT_GT(messages, 0);
    EXPECT_GT(timeouts, 0);
}

}  // namespace
}  // namespace quillset
