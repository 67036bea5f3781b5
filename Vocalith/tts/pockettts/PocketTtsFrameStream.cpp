#include "tts/pockettts/PocketTtsFrameStream.hpp"

#include "foundation/TaskCancellation.hpp"

namespace vocalith {

bool PocketTtsFrameStream::Channel::yield(AudioFrame frame) {
    std::lock_guard lock(mutex_);
    if (terminated_ || finished_) return false;
    queue_.push_back(std::move(frame));
    ready_.notify_all();
    return true;
}

void PocketTtsFrameStream::Channel::finish(std::exception_ptr error) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (finished_ || terminated_) return;
        finished_ = true;
        error_ = std::move(error);
        handler = std::move(onTermination_);
        onTermination_ = nullptr;
        ready_.notify_all();
    }
    if (handler) handler();
}

void PocketTtsFrameStream::Channel::setOnTermination(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (!finished_ && !terminated_) {
            onTermination_ = std::move(handler);
            return;
        }
    }
    if (handler) handler();
}

void PocketTtsFrameStream::Channel::terminate() {
    std::unique_lock lock(mutex_);
    terminateLocked(lock);
}

void PocketTtsFrameStream::Channel::terminateLocked(std::unique_lock<std::mutex>& lock) {
    if (terminated_) return;
    terminated_ = true;
    queue_.clear();
    auto handler = std::move(onTermination_);
    onTermination_ = nullptr;
    ready_.notify_all();
    lock.unlock();
    if (handler) handler();
    lock.lock();
}

bool PocketTtsFrameStream::Channel::isTerminated() const {
    std::lock_guard lock(mutex_);
    return terminated_;
}

std::optional<PocketTtsFrameStream::AudioFrame> PocketTtsFrameStream::Channel::next() {
    const auto stop = platform::foundation::TaskCancellation::current();
    std::unique_lock lock(mutex_);
    ready_.wait(lock, stop, [&] { return !queue_.empty() || finished_ || terminated_; });
    if (!queue_.empty()) {
        auto frame = std::move(queue_.front());
        queue_.pop_front();
        return frame;
    }
    if (terminated_) return std::nullopt;
    if (finished_) {
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }
    // The waiting task was cancelled.
    terminateLocked(lock);
    return std::nullopt;
}

PocketTtsFrameStream::PocketTtsFrameStream(std::shared_ptr<Channel> channel, std::shared_ptr<void> keepAlive,
                                           std::jthread worker)
    : channel_(std::move(channel)), keepAlive_(std::move(keepAlive)), worker_(std::move(worker)) {}

PocketTtsFrameStream& PocketTtsFrameStream::operator=(PocketTtsFrameStream&& other) noexcept {
    if (this != &other) {
        if (channel_) channel_->terminate();
        if (worker_.joinable()) worker_.join();
        channel_ = std::move(other.channel_);
        keepAlive_ = std::move(other.keepAlive_);
        worker_ = std::move(other.worker_);
    }
    return *this;
}

PocketTtsFrameStream::~PocketTtsFrameStream() {
    if (channel_) channel_->terminate();
}

}  // namespace vocalith
