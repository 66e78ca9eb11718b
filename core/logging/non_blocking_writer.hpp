#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/common/time.hpp"
#include "core/logging/line_output.hpp"

namespace quillset {

// Hands lines to one background thread through a bounded queue. Writing
// never blocks the caller: when the queue is full the new line is dropped.
class NonBlockingWriter final : public LineOutput {
public:
    static constexpr std::size_t kDefaultCapacity = 128'000;

    NonBlockingWriter(std::unique_ptr<TimedLineSink> sink, const Clock& clock,
                      std::size_t capacity = kDefaultCapacity);
    // Writes what is still queued, then stops the thread.
    ~NonBlockingWriter() override;
    NonBlockingWriter(const NonBlockingWriter&) = delete;
    NonBlockingWriter& operator=(const NonBlockingWriter&) = delete;

    // Queues the line; a dropped line is not an error of the caller.
    Result<void> write(std::string_view text) override;
    // Waits until every line queued before the call has been handed to the sink.
    void flush();
    std::uint64_t dropped_lines() const;

private:
    struct Entry {
        Timestamp logged_at;
        std::string text;
    };

    void run();

    std::unique_ptr<TimedLineSink> sink_;
    const Clock& clock_;
    const std::size_t capacity_;

    mutable std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable written_;
    std::deque<Entry> queue_;
    std::uint64_t accepted_ = 0;
    std::uint64_t completed_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quillset
