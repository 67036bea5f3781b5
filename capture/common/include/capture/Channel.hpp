#pragma once
// Multi-producer, single-consumer channels between capture threads. A channel closes for the receiver
// when every sender is gone, and for senders when the receiver is gone. Bounded channels never block a
// sender: a full channel refuses the item.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace capture {

namespace detail {
template <class T>
struct ChannelState {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<T> items;
    std::optional<std::size_t> capacity;
    std::size_t senders = 0;
    bool receiverGone = false;
};
}  // namespace detail

template <class T>
class Sender {
public:
    Sender() = default;
    explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) { attach(); }
    Sender(const Sender& o) : state_(o.state_) { attach(); }
    Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
    Sender& operator=(Sender o) noexcept {
        std::swap(state_, o.state_);
        return *this;
    }
    ~Sender() { reset(); }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // False when the channel is full or its receiver is gone; the item is then dropped.
    bool trySend(T item) {
        if (!state_) return false;
        {
            std::lock_guard lock(state_->mutex);
            if (state_->receiverGone) return false;
            if (state_->capacity && state_->items.size() >= *state_->capacity) return false;
            state_->items.push_back(std::move(item));
        }
        state_->ready.notify_one();
        return true;
    }

    void reset() {
        if (!state_) return;
        bool last = false;
        {
            std::lock_guard lock(state_->mutex);
            last = --state_->senders == 0;
        }
        if (last) state_->ready.notify_all();
        state_.reset();
    }

private:
    void attach() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        ++state_->senders;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
public:
    enum class Status { Item, Timeout, Closed };

    Receiver() = default;
    explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& o) noexcept {
        if (this != &o) {
            reset();
            state_ = std::move(o.state_);
        }
        return *this;
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;
    ~Receiver() { reset(); }

    explicit operator bool() const { return static_cast<bool>(state_); }

    // Waits for an item; nullopt once the channel is empty and every sender is gone.
    std::optional<T> recv() {
        std::unique_lock lock(state_->mutex);
        state_->ready.wait(lock, [&] { return !state_->items.empty() || state_->senders == 0; });
        return take();
    }

    // Waits at most `timeout`.
    Status recvFor(std::chrono::milliseconds timeout, std::optional<T>& out) {
        std::unique_lock lock(state_->mutex);
        if (!state_->ready.wait_for(lock, timeout, [&] { return !state_->items.empty() || state_->senders == 0; })) {
            return Status::Timeout;
        }
        out = take();
        return out ? Status::Item : Status::Closed;
    }

    // Never waits.
    Status tryRecv(std::optional<T>& out) {
        std::lock_guard lock(state_->mutex);
        if (state_->items.empty()) return state_->senders == 0 ? Status::Closed : Status::Timeout;
        out = take();
        return Status::Item;
    }

    void reset() {
        if (!state_) return;
        {
            std::lock_guard lock(state_->mutex);
            state_->receiverGone = true;
            state_->items.clear();
        }
        state_.reset();
    }

private:
    std::optional<T> take() {
        if (state_->items.empty()) return std::nullopt;
        T item = std::move(state_->items.front());
        state_->items.pop_front();
        return item;
    }
    std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> makeChannel(std::optional<std::size_t> capacity) {
    auto s = std::make_shared<detail::ChannelState<T>>();
    s->capacity = capacity;
    return {Sender<T>(s), Receiver<T>(s)};
}
template <class T>
std::pair<Sender<T>, Receiver<T>> boundedChannel(std::size_t capacity) { return makeChannel<T>(capacity); }
template <class T>
std::pair<Sender<T>, Receiver<T>> unboundedChannel() { return makeChannel<T>(std::nullopt); }

}  // namespace capture
