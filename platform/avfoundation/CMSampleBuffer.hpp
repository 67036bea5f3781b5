#pragma once
// Audio sample buffers as capture hands them over: an optional format description holding the
// stream description, a sample (frame) count and the PCM bytes in one or more buffers (one per
// channel when not interleaved).
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "avfoundation/AVAudioFormat.hpp"
#include "avfoundation/AVAudioPCMBuffer.hpp"

namespace platform::avfoundation {

using OSStatus = std::int32_t;
constexpr OSStatus noErr = 0;
constexpr OSStatus kCMSampleBufferError_RequiredParameterMissing = -12731;
constexpr OSStatus kCMSampleBufferError_ArrayTooSmall = -12737;
constexpr OSStatus kCMSampleBufferError_InvalidMediaFormat = -12743;
constexpr OSStatus kCMSampleBufferError_BufferNotReady = -12733;

class CMAudioFormatDescription {
public:
    explicit CMAudioFormatDescription(std::optional<AudioStreamBasicDescription> asbd) : asbd_(asbd) {}
    // Null when the description carries no stream description.
    const AudioStreamBasicDescription* streamBasicDescription() const { return asbd_ ? &*asbd_ : nullptr; }

private:
    std::optional<AudioStreamBasicDescription> asbd_;
};

class CMSampleBuffer {
public:
    CMSampleBuffer(std::shared_ptr<const CMAudioFormatDescription> format, std::int64_t numSamples,
                   std::vector<std::vector<std::uint8_t>> buffers)
        : format_(std::move(format)), numSamples_(numSamples), buffers_(std::move(buffers)) {}

    // A sample buffer holding a copy of a PCM buffer's frames, described by its format.
    static std::shared_ptr<CMSampleBuffer> make(const AVAudioPCMBuffer& pcm);

    const CMAudioFormatDescription* formatDescription() const { return format_.get(); }
    std::int64_t numSamples() const { return numSamples_; }

    // Copies frames [frameOffset, frameOffset + numFrames) into the list's buffers, which must match
    // the sample buffer's layout and be large enough.
    OSStatus copyPCMDataIntoAudioBufferList(std::int32_t frameOffset, std::int32_t numFrames,
                                            AudioBufferList& list) const;

private:
    std::shared_ptr<const CMAudioFormatDescription> format_;
    std::int64_t numSamples_;
    std::vector<std::vector<std::uint8_t>> buffers_;
};

}  // namespace platform::avfoundation
