#include "runtime/AudioStream.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "avfoundation/CMSampleBuffer.hpp"

namespace vocalith {

namespace {
const char* kindName(AudioStreamError::Kind kind) {
    switch (kind) {
        case AudioStreamError::Kind::bufferTooSmall: return "bufferTooSmall";
        case AudioStreamError::Kind::invalidChunkSkip: return "invalidChunkSkip";
        case AudioStreamError::Kind::invalidChunkDuration: return "invalidChunkDuration";
    }
    return "";
}

// Seconds times rate as a whole number of samples, halves away from zero; none when the product is
// not finite or does not fit.
std::optional<std::int64_t> samplesOf(double seconds, double rate) {
    const double v = std::round(seconds * rate);
    if (!std::isfinite(v) || std::fabs(v) > 9.0e15) return std::nullopt;
    return static_cast<std::int64_t>(v);
}
}  // namespace

AudioStreamError::AudioStreamError(Kind kind) : std::runtime_error(kindName(kind)), kind_(kind) {}

AudioStream::AudioStream(double chunkDuration, std::optional<double> chunkSkip, double streamStartTime,
                         AudioStreamChunkingStrategy chunkingStrategy, AudioStreamStartupStrategy startupStrategy,
                         double sampleRate, std::optional<double> bufferCapacitySeconds)
    : sampleRate_(sampleRate),
      chunkDuration_(chunkDuration),
      chunkSkip_(chunkSkip ? *chunkSkip : chunkDuration),
      chunkingStrategy_(chunkingStrategy),
      converter_(std::isfinite(sampleRate) && sampleRate > 0 ? sampleRate : 16000.0, false) {
    const auto chunk = samplesOf(chunkDuration_, sampleRate_);
    if (!(std::isfinite(sampleRate_) && sampleRate_ > 0) || !chunk || *chunk < 1)
        throw AudioStreamError(AudioStreamError::Kind::invalidChunkDuration);
    chunkSize_ = *chunk;
    const auto skip = samplesOf(chunkSkip_, sampleRate_);
    if (!skip || *skip < 1 || *skip > chunkSize_) throw AudioStreamError(AudioStreamError::Kind::invalidChunkSkip);
    skipSize_ = *skip;
    const auto capacity = samplesOf(bufferCapacitySeconds ? *bufferCapacitySeconds : chunkSkip_ + chunkDuration_,
                                    sampleRate_);
    if (!capacity || *capacity < chunkSize_) throw AudioStreamError(AudioStreamError::Kind::bufferTooSmall);
    buffer_.assign(static_cast<std::size_t>(*capacity), 0.0f);

    switch (startupStrategy) {
        case AudioStreamStartupStrategy::startSilent:
            writeIndex_ = chunkSize_ - skipSize_;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime - (chunkDuration_ - chunkSkip_);
            break;
        case AudioStreamStartupStrategy::rampUpChunkSize:
            writeIndex_ = 0;
            temporaryChunkSize_ = skipSize_;
            bufferStartTime_ = streamStartTime;
            break;
        case AudioStreamStartupStrategy::waitForFullChunk:
            writeIndex_ = 0;
            temporaryChunkSize_ = chunkSize_;
            bufferStartTime_ = streamStartTime;
            break;
    }
}

bool AudioStream::hasNewChunk() const {
    std::shared_lock lock(queue_);
    return writeIndex_ >= temporaryChunkSize_;
}

void AudioStream::write(std::span<const float> samples, std::optional<double> atTime) {
    writeContiguousSamples(samples.data(), static_cast<std::int64_t>(samples.size()), atTime);
}

void AudioStream::write(const platform::avfoundation::AVAudioPCMBuffer& buffer, std::optional<double> atTime) {
    const auto samples = converter_.isTargetFormat(buffer.format())
                             ? AudioConverter::extractFloatArray(buffer)
                             : converter_.convertBuffer(buffer, converter_.targetFormat());
    write(std::span<const float>(samples), atTime);
}

void AudioStream::write(const platform::avfoundation::CMSampleBuffer& sampleBuffer, std::optional<double> atTime) {
    const auto pcm = converter_.extractAVAudioPCMBuffer(sampleBuffer);
    const auto samples = converter_.convertBuffer(*pcm, converter_.targetFormat());
    write(std::span<const float>(samples), atTime);
}

void AudioStream::writeContiguousSamples(const float* samples, std::int64_t n, std::optional<double> atTime) {
    if (n == 0) return;
    {
        std::unique_lock lock(queue_);
        const auto end = atTime ? samplesOf(*atTime, sampleRate_) : std::nullopt;
        const auto start = samplesOf(bufferStartTime_, sampleRate_);
        if (end && start) {
            const std::int64_t gap = *end - (*start + writeIndex_ + n);
            if (gap > 0) {
                appendZeros(gap, n);
            } else if (gap < 0) {
                writeIndex_ += gap;
                if (writeIndex_ < 0) {
                    bufferStartTime_ += double(writeIndex_) / sampleRate_;
                    writeIndex_ = 0;
                }
            }
        }
        append(samples, n);
    }
    deliver();
}

void AudioStream::deliver() {
    for (;;) {
        Consumer consumer;
        {
            std::shared_lock lock(queue_);
            consumer = callback_;
        }
        if (!consumer) return;
        auto next = readChunkIfAvailable();
        if (!next) return;
        consumer(next->chunk, next->chunkStartTime);
    }
}

std::int64_t AudioStream::target() const {
    return chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip ? bufferCapacity() : temporaryChunkSize_;
}

std::int64_t AudioStream::prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cap, std::int64_t target) {
    std::int64_t end = writeIndex_ + count;
    if (end > cap) {
        forgetOldest(end - target);
        end = target;
    }
    if (end <= 0) {
        writeIndex_ = end;
        return 0;
    }
    if (writeIndex_ >= 0) return count;
    const std::int64_t added = count + writeIndex_;  // the first samples of the block are skipped
    writeIndex_ = 0;
    return added;
}

void AudioStream::append(const float* samples, std::int64_t count) {
    const std::int64_t added = prepareToAppendAndReturnNumAdded(count, bufferCapacity(), target());
    if (added <= 0) return;
    std::memcpy(buffer_.data() + writeIndex_, samples + (count - added), std::size_t(added) * sizeof(float));
    writeIndex_ += added;
}

void AudioStream::appendZeros(std::int64_t count, std::int64_t beforeAdding) {
    const std::int64_t added =
        prepareToAppendAndReturnNumAdded(count, bufferCapacity() - beforeAdding, target() - beforeAdding);
    if (added <= 0) return;
    std::fill_n(buffer_.data() + writeIndex_, added, 0.0f);
    writeIndex_ += added;
}

void AudioStream::forgetOldest(std::int64_t count) {
    if (count < writeIndex_)
        std::memmove(buffer_.data(), buffer_.data() + count, std::size_t(writeIndex_ - count) * sizeof(float));
    writeIndex_ -= count;
    bufferStartTime_ += double(count) / sampleRate_;
}

std::optional<AudioStream::Chunk> AudioStream::readChunkIfAvailable() {
    std::unique_lock lock(queue_);
    return readLocked();
}

std::optional<AudioStream::Chunk> AudioStream::readLocked() {
    if (writeIndex_ < temporaryChunkSize_) return std::nullopt;
    Chunk out;
    if (chunkingStrategy_ == AudioStreamChunkingStrategy::useFixedSkip) {
        out.chunk.assign(buffer_.begin(), buffer_.begin() + temporaryChunkSize_);
        out.chunkStartTime = bufferStartTime_;
        if (temporaryChunkSize_ == chunkSize_) forgetOldest(skipSize_);
    } else {
        const std::int64_t start = writeIndex_ - temporaryChunkSize_;
        out.chunk.assign(buffer_.begin() + start, buffer_.begin() + writeIndex_);
        out.chunkStartTime = bufferStartTime_ + double(start) / sampleRate_;
        if (temporaryChunkSize_ == chunkSize_) forgetOldest(writeIndex_ - (chunkSize_ - skipSize_));
    }
    if (temporaryChunkSize_ < chunkSize_) temporaryChunkSize_ = std::min(chunkSize_, temporaryChunkSize_ + skipSize_);
    return out;
}

void AudioStream::bind(Consumer consumer) {
    std::unique_lock lock(queue_);
    callback_ = std::move(consumer);
}

namespace {

// One thread that runs an asynchronous consumer's chunks in arrival order. It lives as long as
// some copy of the bound consumer does; when the last goes it finishes what is queued and stops.
class ChunkWorker {
public:
    explicit ChunkWorker(AudioStream::AsyncConsumer consumer) : state_(std::make_shared<State>()) {
        state_->consumer = std::move(consumer);
        thread_ = std::thread([state = state_] { run(*state); });
    }
    ~ChunkWorker() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stopping = true;
        }
        state_->ready.notify_all();
        // Unbound from inside the consumer: the thread is ours and ends after this chunk.
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();
        else
            thread_.join();
    }
    ChunkWorker(const ChunkWorker&) = delete;
    ChunkWorker& operator=(const ChunkWorker&) = delete;

    void post(std::vector<float> chunk, double time) {
        {
            std::lock_guard lock(state_->mutex);
            state_->pending.emplace_back(std::move(chunk), time);
        }
        state_->ready.notify_one();
    }

private:
    struct State {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<std::pair<std::vector<float>, double>> pending;
        bool stopping = false;
        AudioStream::AsyncConsumer consumer;
    };

    static void run(State& state) {
        std::unique_lock lock(state.mutex);
        for (;;) {
            state.ready.wait(lock, [&] { return state.stopping || !state.pending.empty(); });
            if (state.pending.empty()) return;
            auto [chunk, time] = std::move(state.pending.front());
            state.pending.pop_front();
            lock.unlock();
            try {
                state.consumer(std::move(chunk), time);
            } catch (...) {
                // An asynchronous consumer has no one to report to.
            }
            lock.lock();
        }
    }

    std::shared_ptr<State> state_;
    std::thread thread_;
};

}  // namespace

void AudioStream::bind(std::optional<int>, AsyncConsumer consumer) {
    auto worker = std::make_shared<ChunkWorker>(std::move(consumer));
    bind([worker](const std::vector<float>& chunk, double time) { worker->post(chunk, time); });
}

void AudioStream::unbind() {
    std::unique_lock lock(queue_);
    callback_ = nullptr;
}

}  // namespace vocalith
