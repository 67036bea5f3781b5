#pragma once
// Acoustic echo cancellation of a microphone against what an output plays. The reference is the
// output's own signal (its monitor), so whatever any program plays there is removed from the
// microphone. Both signals arrive at one rate, in pieces of any length, each with the host time of its
// first sample; the canceller works in 10 ms frames and hands each processed microphone frame on with
// the host time of its first sample. Not thread-safe: feed both signals from one thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace coreaudio {

class EchoCanceller {
public:
    using Output = std::function<void(std::span<const float> frame, std::uint64_t hostTime)>;

    static constexpr std::uint32_t kMinSampleRate = 8000;
    static constexpr std::uint32_t kMaxSampleRate = 48000;
    static constexpr int kMaxStreamDelayMs = 500;
    // Rates the canceller runs at: whole 10 ms frames, within the range its filters are built for.
    static bool supportsRate(std::uint32_t sampleRate);

    // Throws CaptureUnitError: Property ("set capture format") for an unsupported rate, Initialize
    // when the processing library refuses to start.
    EchoCanceller(std::uint32_t sampleRate, Output output);
    ~EchoCanceller();
    EchoCanceller(const EchoCanceller&) = delete;
    EchoCanceller& operator=(const EchoCanceller&) = delete;

    std::uint32_t sampleRate() const { return rate_; }
    std::size_t frameLength() const { return frame_; }

    // Time from a reference sample being taken from the output to it leaving the loudspeaker.
    void setPlaybackLatency(std::uint64_t nanoseconds) { playbackLatencyNs_ = nanoseconds; }
    // hostTime 0: not known.
    void addReference(std::span<const float> samples, std::uint64_t hostTime);
    void addCapture(std::span<const float> samples, std::uint64_t hostTime);

    // The delay last given for the echo path: from the newest reference frame's playback to the
    // capture of the microphone frame being processed.
    int streamDelayMs() const { return delayMs_; }
    std::uint64_t referenceFrames() const { return referenceFrames_; }

private:
    struct Framer {
        std::vector<float> buf;
        std::uint64_t host = 0;  // of buf[0]
    };
    struct Library;

    template <typename Each>
    void frame(Framer& f, std::span<const float> samples, std::uint64_t hostTime, Each&& each);
    void processCapture(std::span<float> frame, std::uint64_t hostTime);

    std::uint32_t rate_;
    std::size_t frame_;
    Output output_;
    std::unique_ptr<Library> lib_;
    Framer reference_;
    Framer capture_;
    std::vector<float> out_;
    std::uint64_t playbackLatencyNs_ = 0;
    std::uint64_t lastReferenceHost_ = 0;
    std::uint64_t referenceFrames_ = 0;
    int delayMs_ = 0;
};

}  // namespace coreaudio
