#pragma once
// Turns a live, timestamped flow of audio into fixed-length, overlapping chunks in stream time:
// writes are converted to mono Float32 at the stream's rate, kept in a bounded buffer aligned to
// stream time (gaps filled with silence, overlaps overwriting), and each complete chunk goes to a
// bound consumer or to whoever asks, exactly once.
#include <cstdint>
#include <functional>
#include <optional>
#include <ranges>
#include <shared_mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "runtime/AudioConverter.hpp"

namespace vocalith {

enum class AudioStreamChunkingStrategy { useFixedSkip, useMostRecent };
enum class AudioStreamStartupStrategy { startSilent, rampUpChunkSize, waitForFullChunk };

class AudioStreamError : public std::runtime_error {
public:
    enum class Kind { bufferTooSmall, invalidChunkSkip, invalidChunkDuration };
    explicit AudioStreamError(Kind kind);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class AudioStream {
public:
    using Consumer = std::function<void(const std::vector<float>& chunk, double chunkStartTime)>;
    using AsyncConsumer = std::function<void(std::vector<float> chunk, double chunkStartTime)>;
    struct Chunk {
        std::vector<float> chunk;
        double chunkStartTime = 0;
    };

    // Throws AudioStreamError: invalidChunkDuration (fewer than one sample per chunk, or a
    // non-finite or non-positive duration or rate), invalidChunkSkip (skip below one sample or
    // above the chunk), bufferTooSmall (capacity below one chunk), checked in that order.
    AudioStream(double chunkDuration, std::optional<double> chunkSkip = std::nullopt, double streamStartTime = 0.0,
                AudioStreamChunkingStrategy chunkingStrategy = AudioStreamChunkingStrategy::useFixedSkip,
                AudioStreamStartupStrategy startupStrategy = AudioStreamStartupStrategy::startSilent,
                double sampleRate = 16000.0, std::optional<double> bufferCapacitySeconds = std::nullopt);

    // `atTime`, when given, is the stream time at which the samples end. Conversion errors and
    // errors of a synchronous consumer are thrown to the writer.
    void write(std::span<const float> samples, std::optional<double> atTime = std::nullopt);
    void write(const std::vector<float>& samples, std::optional<double> atTime = std::nullopt) {
        write(std::span<const float>(samples), atTime);
    }
    template <typename Collection>
        requires(std::ranges::input_range<Collection> &&
                 std::is_same_v<std::ranges::range_value_t<Collection>, float> &&
                 !std::is_convertible_v<const Collection&, std::span<const float>>)
    void write(const Collection& samples, std::optional<double> atTime = std::nullopt) {
        const std::vector<float> copy(std::ranges::begin(samples), std::ranges::end(samples));
        write(std::span<const float>(copy), atTime);
    }
    void write(const platform::avfoundation::AVAudioPCMBuffer& buffer, std::optional<double> atTime = std::nullopt);
    void write(const platform::avfoundation::CMSampleBuffer& sampleBuffer, std::optional<double> atTime = std::nullopt);

    void bind(Consumer consumer);
    // The chunk handed over as another collection of floats (a deque, a list ...).
    template <typename Collection>
    void bindAs(std::function<void(const Collection&, double)> consumer) {
        bind([consumer = std::move(consumer)](const std::vector<float>& chunk, double time) {
            consumer(Collection(chunk.begin(), chunk.end()), time);
        });
    }
    // Chunks are handed to `consumer` on one worker thread of this binding, in arrival order, so
    // the writer never waits for it; the worker ends when the binding is replaced or released,
    // after the chunks already handed over.
    void bind(std::optional<int> priority, AsyncConsumer consumer);
    template <typename Collection>
    void bindAs(std::optional<int> priority, std::function<void(Collection, double)> consumer) {
        bind(priority, [consumer = std::move(consumer)](std::vector<float> chunk, double time) {
            consumer(Collection(chunk.begin(), chunk.end()), time);
        });
    }
    void unbind();

    // The next complete chunk, if any; the check and the read are one step, so concurrent readers
    // never get the same chunk or a chunk that is no longer there.
    std::optional<Chunk> readChunkIfAvailable();
    template <typename Collection, typename Body>
    auto withChunkIfAvailable(Body&& body) -> std::optional<decltype(body(std::declval<Collection>(), 0.0))> {
        auto next = readChunkIfAvailable();
        if (!next) return std::nullopt;
        return body(Collection(next->chunk.begin(), next->chunk.end()), next->chunkStartTime);
    }

    double sampleRate() const { return sampleRate_; }
    double chunkDuration() const { return chunkDuration_; }
    double chunkSkip() const { return chunkSkip_; }
    std::int64_t chunkSize() const { return chunkSize_; }
    std::int64_t skipSize() const { return skipSize_; }
    AudioStreamChunkingStrategy chunkingStrategy() const { return chunkingStrategy_; }
    bool hasNewChunk() const;
    double chunkOverlap() const { return chunkDuration_ - chunkSkip_; }
    std::int64_t overlapSize() const { return chunkSize_ - skipSize_; }
    std::int64_t bufferCapacity() const { return static_cast<std::int64_t>(buffer_.size()); }

private:
    void writeContiguousSamples(const float* samples, std::int64_t count, std::optional<double> atTime);
    void deliver();
    std::optional<Chunk> readLocked();
    std::int64_t prepareToAppendAndReturnNumAdded(std::int64_t count, std::int64_t cap, std::int64_t target);
    void append(const float* samples, std::int64_t count);
    void appendZeros(std::int64_t count, std::int64_t beforeAdding);
    void forgetOldest(std::int64_t count);
    std::int64_t target() const;

    double sampleRate_;
    double chunkDuration_;
    double chunkSkip_;
    std::int64_t chunkSize_;
    std::int64_t skipSize_;
    AudioStreamChunkingStrategy chunkingStrategy_;
    std::int64_t writeIndex_ = 0;
    Consumer callback_;
    std::int64_t temporaryChunkSize_ = 0;
    double bufferStartTime_ = 0;
    std::vector<float> buffer_;
    mutable std::shared_mutex queue_;
    AudioConverter converter_;
};

}  // namespace vocalith
