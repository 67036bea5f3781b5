#pragma once
// PCM audio formats: the common sample formats, rate, channel count and layout, and the stream
// description that sample buffers carry.
#include <cstdint>
#include <optional>
#include <string>

#include "tavro/AudioLimits.hpp"

namespace platform::avfoundation {

enum class AVAudioCommonFormat { otherFormat = 0, pcmFormatFloat32 = 1, pcmFormatFloat64 = 2, pcmFormatInt16 = 3,
                                 pcmFormatInt32 = 4 };

using AudioFormatID = std::uint32_t;
using AudioFormatFlags = std::uint32_t;
constexpr AudioFormatID kAudioFormatLinearPCM = 0x6C70636D;  // 'lpcm'
constexpr AudioFormatFlags kAudioFormatFlagIsFloat = 1u << 0;
constexpr AudioFormatFlags kAudioFormatFlagIsBigEndian = 1u << 1;
constexpr AudioFormatFlags kAudioFormatFlagIsSignedInteger = 1u << 2;
constexpr AudioFormatFlags kAudioFormatFlagIsPacked = 1u << 3;
constexpr AudioFormatFlags kAudioFormatFlagIsNonInterleaved = 1u << 5;

struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    AudioFormatID mFormatID = 0;
    AudioFormatFlags mFormatFlags = 0;
    std::uint32_t mBytesPerPacket = 0;
    std::uint32_t mFramesPerPacket = 0;
    std::uint32_t mBytesPerFrame = 0;  // per channel buffer when non-interleaved
    std::uint32_t mChannelsPerFrame = 0;
    std::uint32_t mBitsPerChannel = 0;
    std::uint32_t mReserved = 0;
};

using tavro::kMaximumRecordingSampleRate;
using tavro::kMinimumRecordingSampleRate;

class AVAudioFormat {
public:
    // None for a non-positive or non-finite rate, no channels, or more than 1024 channels.
    static std::optional<AVAudioFormat> make(AVAudioCommonFormat format, double sampleRate, std::uint32_t channels,
                                             bool interleaved);
    // Linear PCM descriptions of the four common formats only (native byte order, packed).
    static std::optional<AVAudioFormat> make(const AudioStreamBasicDescription& description);

    AVAudioCommonFormat commonFormat() const { return commonFormat_; }
    double sampleRate() const { return sampleRate_; }
    std::uint32_t channelCount() const { return channels_; }
    bool isInterleaved() const { return interleaved_; }
    std::uint32_t bytesPerSample() const;
    AudioStreamBasicDescription streamDescription() const;
    std::string description() const;

    bool operator==(const AVAudioFormat&) const = default;

private:
    AVAudioFormat(AVAudioCommonFormat f, double rate, std::uint32_t channels, bool interleaved)
        : commonFormat_(f), sampleRate_(rate), channels_(channels), interleaved_(interleaved) {}
    AVAudioCommonFormat commonFormat_;
    double sampleRate_;
    std::uint32_t channels_;
    bool interleaved_;
};

}  // namespace platform::avfoundation
