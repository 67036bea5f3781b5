#pragma once
// The stream of audio frames a synthesis or a session delivers: unbounded, one consumer. The
// producer finishes it normally or with an error; a consumer that stops reading (cancel, its
// task's cancellation while waiting, or dropping the stream) terminates it, and termination
// runs the handler that stops generation.
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "tts/pockettts/PocketTtsFrameGeneration.hpp"

namespace vocalith {

class PocketTtsFrameStream {
public:
    using AudioFrame = PocketTtsSynthesizer::AudioFrame;

    // Shared by the stream and its producer.
    class Channel {
    public:
        // False once the stream has terminated; the frame is dropped then.
        bool yield(AudioFrame frame);
        void finish(std::exception_ptr error = nullptr);
        // Runs at once when the stream has already terminated.
        void setOnTermination(std::function<void()> handler);
        void terminate();
        bool isTerminated() const;

        // The next frame; none once finished and drained, or when the calling task is cancelled
        // while waiting (which terminates the stream). Rethrows the error it was finished with.
        std::optional<AudioFrame> next();

    private:
        void terminateLocked(std::unique_lock<std::mutex>& lock);
        mutable std::mutex mutex_;
        std::condition_variable_any ready_;
        std::deque<AudioFrame> queue_;
        bool finished_ = false;
        bool terminated_ = false;
        std::exception_ptr error_;
        std::function<void()> onTermination_;
    };

    PocketTtsFrameStream() = default;
    PocketTtsFrameStream(std::shared_ptr<Channel> channel, std::shared_ptr<void> keepAlive = {},
                         std::jthread worker = {});
    PocketTtsFrameStream(PocketTtsFrameStream&&) = default;
    PocketTtsFrameStream& operator=(PocketTtsFrameStream&& other) noexcept;
    ~PocketTtsFrameStream();

    std::optional<AudioFrame> next() { return channel_->next(); }
    // The consumer is done: generation stops after the frame in progress.
    void cancel() { channel_->terminate(); }
    const std::shared_ptr<Channel>& channel() const { return channel_; }

private:
    std::shared_ptr<Channel> channel_;
    std::shared_ptr<void> keepAlive_;  // whatever generates the frames, kept until the stream goes
    std::jthread worker_;              // joined first when the stream goes
};

}  // namespace vocalith
