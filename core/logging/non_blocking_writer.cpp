#include "core/logging/non_blocking_writer.hpp"

#include <pthread.h>

namespace quillset {

NonBlockingWriter::NonBlockingWriter(std::unique_ptr<TimedLineSink> sink, const Clock& clock, std::size_t capacity)
    : sink_(std::move(sink)), clock_(clock), capacity_(capacity), thread_([this] { run(); }) {
    ::pthread_setname_np(thread_.native_handle(), "qs-log");
}

NonBlockingWriter::~NonBlockingWriter() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    queued_.notify_one();
    thread_.join();
}

Result<void> NonBlockingWriter::write(std::string_view text) {
    Entry entry{clock_.now(), std::string(text)};
    {
        std::lock_guard lock(mutex_);
        if (queue_.size() >= capacity_) {
            ++dropped_;
            return {};
        }
        queue_.push_back(std::move(entry));
        ++accepted_;
    }
    queued_.notify_one();
    return {};
}

void NonBlockingWriter::flush() {
    std::unique_lock lock(mutex_);
    const std::uint64_t target = accepted_;
    written_.wait(lock, [&] { return completed_ >= target; });
}

std::uint64_t NonBlockingWriter::dropped_lines() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void NonBlockingWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return;  // stopping, and everything is written
        }
        Entry entry = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        // A line the file refuses is lost; there is nowhere left to report it.
        (void)sink_->write_line(entry.logged_at, entry.text);
        lock.lock();
        ++completed_;
        written_.notify_all();
    }
}

}  // namespace quillset
