// test-label: helpers
#include "core/common/task_pool.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <latch>

namespace quillset {
namespace {

TEST(TaskPool, TasksStuckOnSlowWorkNeverHoldUpTheNextOne) {
    // Workers outlive the test, as they outlive the program's pool.
    TaskPool& pool = *new TaskPool();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::latch started(10);
    for (int i = 0; i < 10; ++i) {
        pool.submit([&started, released] {
            started.count_down();
            released.wait();
        });
    }
    started.wait();
    std::promise<int> eleventh;
    pool.submit([&eleventh] { eleventh.set_value(11); });
    auto answer = eleventh.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get(), 11);
    release.set_value();

}

}  // namespace
}  // namespace quillset
