#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <utility>
#include <variant>

#include "core/common/time.hpp"
#include "core/common/waitable_clock.hpp"

namespace quillset {

// An unbounded queue between threads with any number of senders and one
// receiver. It closes when the last sender is gone; messages sent before
// that are still received first. A send never waits.
template <typename T>
class Sender;
template <typename T>
class Receiver;

namespace channel_detail {

template <typename T>
struct Shared {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<T> queue;
    std::size_t senders = 1;
    bool receiver_alive = true;
};

// A fair coin for choosing which of two ready sources is taken.
inline bool coin() {
    thread_local std::mt19937 generator{std::random_device{}()};
    return (generator() & 1U) != 0;
}

}  // namespace channel_detail

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel();

template <typename T>
class Sender {
public:
    Sender(const Sender& other) : shared_(other.shared_) {
        std::lock_guard lock(shared_->mutex);
        ++shared_->senders;
    }
    Sender(Sender&& other) noexcept = default;
    Sender& operator=(Sender other) noexcept {
        std::swap(shared_, other.shared_);
        return *this;
    }
    ~Sender() { release(); }

    // False when the receiver is gone and the message was dropped.
    bool send(T message) const {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->receiver_alive) return false;
            shared_->queue.push_back(std::move(message));
        }
        shared_->wake.notify_all();
        return true;
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    void release() {
        if (!shared_) return;  // moved from
        bool closed = false;
        {
            std::lock_guard lock(shared_->mutex);
            closed = --shared_->senders == 0;
        }
        if (closed) shared_->wake.notify_all();
        shared_.reset();
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// What a receive with a deadline answers.
struct ChannelClosed {};
struct ChannelTimedOut {};
template <typename T>
using TimedReceive = std::variant<T, ChannelClosed, ChannelTimedOut>;

template <typename T>
class Receiver {
public:
    Receiver(Receiver&& other) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() {
        if (!shared_) return;
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        shared_->queue.clear();
    }

    // The next message; absent once the channel is closed and empty.
    std::optional<T> recv() {
        std::unique_lock lock(shared_->mutex);
        shared_->wake.wait(lock, [&] { return ready(); });
        return take(lock);
    }

    std::optional<T> try_recv() {
        std::unique_lock lock(shared_->mutex);
        return take(lock);
    }

    // The next message, or closed, or timed out once `clock` reaches
    // `deadline`. When a message (or the closing) and the deadline are both
    // ready, each look picks at random which it answers, so a steady stream
    // of messages cannot starve the deadline, nor the other way round.
    TimedReceive<T> recv_until(Timestamp deadline, const WaitableClock& clock) {
        std::unique_lock lock(shared_->mutex);
        bool deadline_reached = false;
        for (;;) {
            const bool expired = deadline_reached || clock.now() >= deadline;
            if (expired && (!ready() || channel_detail::coin())) return ChannelTimedOut{};
            if (auto message = take(lock)) return std::move(*message);
            if (shared_->senders == 0) return ChannelClosed{};
            deadline_reached = clock.wait_until(lock, shared_->wake, deadline, [&] { return ready(); });
        }
    }

private:
    friend std::pair<Sender<T>, Receiver<T>> make_channel<T>();
    explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}

    bool ready() const { return !shared_->queue.empty() || shared_->senders == 0; }

    std::optional<T> take(std::unique_lock<std::mutex>&) {
        if (shared_->queue.empty()) return std::nullopt;
        std::optional<T> message(std::move(shared_->queue.front()));
        shared_->queue.pop_front();
        return message;
    }

    std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
    auto shared = std::make_shared<channel_detail::Shared<T>>();
    return {Sender<T>(shared), Receiver<T>(std::move(shared))};
}

}  // namespace quillset
