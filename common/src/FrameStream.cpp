#include "tavro/FrameStream.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace tavro {

struct FrameStream::Shared {
    std::mutex mutex;
    std::condition_variable arrived;
    std::condition_variable taken;
    std::deque<Frame> frames;
    std::size_t heldBytes = 0;
    std::size_t commands = 0;
    bool ended = false;
    std::optional<FrameReadError> failure;
};

FrameStream::FrameStream(int fd) : shared_(std::make_shared<Shared>()) {
    std::thread([shared = shared_, fd] {
        const auto end = [&](std::optional<FrameReadError> failure) {
            {
                std::lock_guard lock(shared->mutex);
                shared->failure = std::move(failure);
                shared->ended = true;
            }
            shared->arrived.notify_all();
        };
        for (;;) {
            {
                std::unique_lock lock(shared->mutex);
                shared->taken.wait(lock, [&] { return shared->heldBytes < kMaxHeldBytes; });
            }
            try {
                Frame frame = readFrame(fd);
                std::lock_guard lock(shared->mutex);
                shared->heldBytes += frame.body.size() + 1;
                if (frame.type == FrameType::command) ++shared->commands;
                shared->frames.push_back(std::move(frame));
            } catch (const FrameReadError& e) {
                end(e.isEof() ? std::nullopt : std::optional<FrameReadError>(e));
                return;
            } catch (const std::bad_alloc&) {
                end(FrameReadError::malformed("read failed: out of memory"));
                return;
            }
            shared->arrived.notify_all();
        }
    }).detach();
}

FrameStream::~FrameStream() = default;

std::optional<Frame> FrameStream::next() {
    std::unique_lock lock(shared_->mutex);
    shared_->arrived.wait(lock, [&] { return !shared_->frames.empty() || shared_->ended; });
    if (shared_->frames.empty()) return std::nullopt;
    Frame frame = std::move(shared_->frames.front());
    shared_->frames.pop_front();
    shared_->heldBytes -= frame.body.size() + 1;
    if (frame.type == FrameType::command) --shared_->commands;
    lock.unlock();
    shared_->taken.notify_one();
    return frame;
}

std::optional<FrameReadError> FrameStream::failure() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->failure;
}

std::size_t FrameStream::waitingCommands() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->commands;
}

}  // namespace tavro
