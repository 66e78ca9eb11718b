// test-label: config-log-cred
#include "core/logging/non_blocking_writer.hpp"

#include <condition_variable>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "testing/fake_clock.hpp"

namespace quillset {
namespace {

// A file that stalls on its first line until the test lets it go.
class StallingSink final : public TimedLineSink {
public:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        bool stalled = false;
        bool released = false;
        std::vector<std::string> lines;
    };
    explicit StallingSink(State& state) : state_(state) {}

    Result<void> write_line(Timestamp, std::string_view text) override {
        std::unique_lock lock(state_.mutex);
        if (state_.lines.empty()) {
            state_.stalled = true;
            state_.changed.notify_all();
            state_.changed.wait(lock, [&] { return state_.released; });
        }
        state_.lines.emplace_back(text);
        return {};
    }

private:
    State& state_;
};

TEST(NonBlockingWriter, FullQueueDropsNewLinesWithoutBlocking) {
    testing::ManualClock clock;
    StallingSink::State state;
    NonBlockingWriter writer(std::make_unique<StallingSink>(state), clock);

    ASSERT_TRUE(writer.write("first").has_value());
    {
        std::unique_lock lock(state.mutex);
        state.changed.wait(lock, [&] { return state.stalled; });
    }
    // The writer thread is stuck on "first": the queue takes exactly its capacity.
    for (std::size_t i = 0; i < NonBlockingWriter::kDefaultCapacity; ++i) {
        ASSERT_TRUE(writer.write("queued").has_value());
    }
    EXPECT_EQ(writer.dropped_lines(), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(writer.write("overflow").has_value());
    }
    EXPECT_EQ(writer.dropped_lines(), 3u);

    {
        std::lock_guard lock(state.mutex);
        state.released = true;
    }
    state.changed.notify_all();
    writer.flush();

    std::lock_guard lock(state.mutex);
    ASSERT_EQ(state.lines.size(), NonBlockingWriter::kDefaultCapacity + 1);
    EXPECT_EQ(state.lines.front(), "first");
    EXPECT_EQ(state.lines.back(), "queued");
}

}  // namespace
}  // namespace quillset
