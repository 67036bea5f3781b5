#include "avfoundation/CMSampleBuffer.hpp"

#include <cstring>

namespace platform::avfoundation {

std::shared_ptr<CMSampleBuffer> CMSampleBuffer::make(const AVAudioPCMBuffer& pcm) {
    auto description = std::make_shared<CMAudioFormatDescription>(pcm.format().streamDescription());
    std::vector<std::vector<std::uint8_t>> buffers;
    for (const AudioBuffer& b : pcm.audioBufferList().mBuffers) {
        const auto* p = static_cast<const std::uint8_t*>(b.mData);
        buffers.emplace_back(p, p + b.mDataByteSize);
    }
    return std::make_shared<CMSampleBuffer>(std::move(description), pcm.frameLength(), std::move(buffers));
}

OSStatus CMSampleBuffer::copyPCMDataIntoAudioBufferList(std::int32_t frameOffset, std::int32_t numFrames,
                                                        AudioBufferList& list) const {
    if (!format_ || !format_->streamBasicDescription()) return kCMSampleBufferError_InvalidMediaFormat;
    if (frameOffset < 0 || numFrames < 0 || std::int64_t(frameOffset) + numFrames > numSamples_)
        return kCMSampleBufferError_RequiredParameterMissing;
    if (list.mBuffers.size() != buffers_.size()) return kCMSampleBufferError_ArrayTooSmall;
    const std::size_t frameBytes = format_->streamBasicDescription()->mBytesPerFrame;
    const std::size_t from = std::size_t(frameOffset) * frameBytes;
    const std::size_t bytes = std::size_t(numFrames) * frameBytes;
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (buffers_[i].size() < from + bytes) return kCMSampleBufferError_BufferNotReady;
        if (list.mBuffers[i].mDataByteSize < bytes || (bytes && !list.mBuffers[i].mData))
            return kCMSampleBufferError_ArrayTooSmall;
    }
    for (std::size_t i = 0; i < buffers_.size(); ++i) {
        if (bytes) std::memcpy(list.mBuffers[i].mData, buffers_[i].data() + from, bytes);
        list.mBuffers[i].mDataByteSize = static_cast<std::uint32_t>(bytes);
    }
    return noErr;
}

}  // namespace platform::avfoundation
