#pragma once
// A PCM buffer of one format with a fixed frame capacity and a current frame length. Channels are
// separate planes when the format is not interleaved, one plane of frames otherwise.
#include <cstdint>
#include <memory>
#include <vector>

#include "avfoundation/AVAudioFormat.hpp"

namespace platform::avfoundation {

struct AudioBuffer {
    std::uint32_t mNumberChannels = 0;
    std::uint32_t mDataByteSize = 0;
    void* mData = nullptr;
};

struct AudioBufferList {
    std::vector<AudioBuffer> mBuffers;
};

using AVAudioFrameCount = std::uint32_t;
using AVAudioFramePosition = std::int64_t;

class AVAudioPCMBuffer {
public:
    // Null when the storage cannot be had (its byte size does not fit, or allocation fails).
    static std::shared_ptr<AVAudioPCMBuffer> make(const AVAudioFormat& format, AVAudioFrameCount frameCapacity);

    const AVAudioFormat& format() const { return format_; }
    AVAudioFrameCount frameCapacity() const { return capacity_; }
    AVAudioFrameCount frameLength() const { return length_; }
    // Lengths beyond the capacity are cut to it.
    void setFrameLength(AVAudioFrameCount length);
    // Samples between consecutive frames of one channel: the channel count when interleaved, else 1.
    std::uint32_t stride() const { return format_.isInterleaved() ? format_.channelCount() : 1; }

    // One pointer per channel (per plane when interleaved: one), or null when the samples are not of
    // that type.
    float* const* floatChannelData() const;
    std::int16_t* const* int16ChannelData() const;
    std::int32_t* const* int32ChannelData() const;
    double* const* doubleChannelData() const;

    // The planes as the platform's buffer list; byte sizes follow the frame length.
    const AudioBufferList& audioBufferList() const { return bufferList_; }
    AudioBufferList& mutableAudioBufferList() { return bufferList_; }

    AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount capacity, std::size_t planeBytes);

private:
    AVAudioFormat format_;
    AVAudioFrameCount capacity_;
    AVAudioFrameCount length_ = 0;
    std::size_t planeBytes_;
    std::unique_ptr<std::uint8_t[]> storage_;
    std::vector<void*> planes_;
    AudioBufferList bufferList_;
};

}  // namespace platform::avfoundation
