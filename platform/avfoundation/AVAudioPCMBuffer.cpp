#include "avfoundation/AVAudioPCMBuffer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include "avfoundation/PCMSamples.hpp"

namespace platform::avfoundation {

std::shared_ptr<AVAudioPCMBuffer> AVAudioPCMBuffer::make(const AVAudioFormat& format, AVAudioFrameCount capacity) {
    const std::uint64_t frameBytes =
        std::uint64_t(format.bytesPerSample()) * (format.isInterleaved() ? format.channelCount() : 1);
    const std::uint64_t planeBytes = frameBytes * capacity;
    const std::uint64_t planes = format.isInterleaved() ? 1 : format.channelCount();
    if (frameBytes == 0 || planeBytes > std::numeric_limits<std::uint32_t>::max() ||
        planeBytes * planes > (std::uint64_t(1) << 36))
        return nullptr;
    try {
        return std::make_shared<AVAudioPCMBuffer>(format, capacity, static_cast<std::size_t>(planeBytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

AVAudioPCMBuffer::AVAudioPCMBuffer(const AVAudioFormat& format, AVAudioFrameCount capacity, std::size_t planeBytes)
    : format_(format), capacity_(capacity), planeBytes_(planeBytes) {
    const std::size_t planes = format.isInterleaved() ? 1 : format.channelCount();
    // Planes start on 16-byte boundaries.
    const std::size_t padded = (planeBytes + 15) / 16 * 16;
    storage_.reset(new std::uint8_t[std::max<std::size_t>(padded * planes, 16) + 16]());
    auto base = reinterpret_cast<std::uintptr_t>(storage_.get());
    base = (base + 15) / 16 * 16;
    for (std::size_t p = 0; p < planes; ++p) {
        planes_.push_back(reinterpret_cast<void*>(base + p * padded));
        bufferList_.mBuffers.push_back(AudioBuffer{format.isInterleaved() ? format.channelCount() : 1, 0, planes_.back()});
    }
}

void AVAudioPCMBuffer::setFrameLength(AVAudioFrameCount length) {
    length_ = std::min(length, capacity_);
    const std::uint32_t frameBytes = format_.bytesPerSample() * stride();
    for (auto& b : bufferList_.mBuffers) b.mDataByteSize = length_ * frameBytes;
}

float* const* AVAudioPCMBuffer::floatChannelData() const {
    return format_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat32
               ? reinterpret_cast<float* const*>(planes_.data())
               : nullptr;
}
std::int16_t* const* AVAudioPCMBuffer::int16ChannelData() const {
    return format_.commonFormat() == AVAudioCommonFormat::pcmFormatInt16
               ? reinterpret_cast<std::int16_t* const*>(planes_.data())
               : nullptr;
}
std::int32_t* const* AVAudioPCMBuffer::int32ChannelData() const {
    return format_.commonFormat() == AVAudioCommonFormat::pcmFormatInt32
               ? reinterpret_cast<std::int32_t* const*>(planes_.data())
               : nullptr;
}
double* const* AVAudioPCMBuffer::doubleChannelData() const {
    return format_.commonFormat() == AVAudioCommonFormat::pcmFormatFloat64
               ? reinterpret_cast<double* const*>(planes_.data())
               : nullptr;
}

namespace detail {

namespace {
template <typename T>
void appendTyped(T* const* data, const AVAudioPCMBuffer& b, AVAudioFrameCount from, AVAudioFrameCount count,
                 std::vector<std::vector<float>>& planes, float scale) {
    const std::uint32_t channels = b.format().channelCount();
    const std::uint32_t stride = b.stride();
    for (std::uint32_t c = 0; c < channels; ++c) {
        const T* src = b.format().isInterleaved() ? data[0] + c : data[c];
        auto& out = planes[c];
        const std::size_t base = out.size();
        out.resize(base + count);
        for (AVAudioFrameCount i = 0; i < count; ++i) out[base + i] = static_cast<float>(src[std::size_t(from + i) * stride]) * scale;
    }
}

template <typename T>
void storeInt(const std::vector<std::vector<float>>& planes, std::size_t offset, AVAudioFrameCount count,
              T* const* data, const AVAudioPCMBuffer& b, AVAudioFrameCount at, double full) {
    const std::uint32_t stride = b.stride();
    for (std::uint32_t c = 0; c < b.format().channelCount(); ++c) {
        T* dst = b.format().isInterleaved() ? data[0] + c : data[c];
        for (AVAudioFrameCount i = 0; i < count; ++i) {
            const float v = planes[c][offset + i];
            const double clamped = std::isnan(v) ? 0.0 : std::clamp(double(v), -1.0, 1.0);
            dst[std::size_t(at + i) * stride] = static_cast<T>(std::lround(clamped * full));
        }
    }
}
}  // namespace

void appendAsFloat(const AVAudioPCMBuffer& buffer, AVAudioFrameCount from, AVAudioFrameCount count,
                   std::vector<std::vector<float>>& planes) {
    planes.resize(buffer.format().channelCount());
    if (count == 0) return;
    if (auto* floats = buffer.floatChannelData()) {
        if (!buffer.format().isInterleaved()) {
            for (std::uint32_t channel = 0; channel < buffer.format().channelCount(); ++channel)
                planes[channel].insert(planes[channel].end(), floats[channel] + from, floats[channel] + from + count);
            return;
        }
        appendTyped(floats, buffer, from, count, planes, 1.0f);
    } else if (auto* doubles = buffer.doubleChannelData()) {
        appendTyped(doubles, buffer, from, count, planes, 1.0f);
    } else if (auto* shorts = buffer.int16ChannelData()) {
        appendTyped(shorts, buffer, from, count, planes, 1.0f / 32768.0f);
    } else if (auto* ints = buffer.int32ChannelData()) {
        appendTyped(ints, buffer, from, count, planes, 1.0f / 2147483648.0f);
    }
}

void storeFromFloat(const std::vector<std::vector<float>>& planes, std::size_t offset, AVAudioFrameCount count,
                    AVAudioPCMBuffer& buffer, AVAudioFrameCount at) {
    if (count == 0) return;
    const std::uint32_t stride = buffer.stride();
    if (auto* floats = buffer.floatChannelData()) {
        for (std::uint32_t channel = 0; channel < buffer.format().channelCount(); ++channel) {
            if (!buffer.format().isInterleaved()) {
                std::memcpy(floats[channel] + at, planes[channel].data() + offset, std::size_t(count) * sizeof(float));
                continue;
            }
            float* dst = floats[0] + channel;
            for (AVAudioFrameCount i = 0; i < count; ++i) dst[std::size_t(at + i) * stride] = planes[channel][offset + i];
        }
    } else if (auto* doubles = buffer.doubleChannelData()) {
        for (std::uint32_t channel = 0; channel < buffer.format().channelCount(); ++channel) {
            double* dst = buffer.format().isInterleaved() ? doubles[0] + channel : doubles[channel];
            for (AVAudioFrameCount i = 0; i < count; ++i) dst[std::size_t(at + i) * stride] = planes[channel][offset + i];
        }
    } else if (auto* shorts = buffer.int16ChannelData()) {
        storeInt(planes, offset, count, shorts, buffer, at, 32767.0);
    } else if (auto* ints = buffer.int32ChannelData()) {
        storeInt(planes, offset, count, ints, buffer, at, 2147483647.0);
    }
}

std::vector<std::vector<float>> remapChannels(std::vector<std::vector<float>>&& planes, std::uint32_t channels) {
    const std::size_t from = planes.size();
    if (from == channels || from == 0) return std::move(planes);
    const std::size_t frames = planes[0].size();
    std::vector<std::vector<float>> out(channels);
    if (channels == 1) {
        // Equal weights, summed in channel order, so a mix is the same on every run and machine.
        out[0].assign(frames, 0.0f);
        const float weight = 1.0f / static_cast<float>(from);
        if (from == 2) {
            const float* left = planes[0].data();
            const float* right = planes[1].data();
            float* mono = out[0].data();
            for (std::size_t i = 0; i < frames; ++i) mono[i] = (left[i] + right[i]) * 0.5f;
        } else {
            for (std::size_t channel = 0; channel < from; ++channel)
                for (std::size_t i = 0; i < frames; ++i) out[0][i] += planes[channel][i];
            for (auto& sample : out[0]) sample *= weight;
        }
        return out;
    }
    for (std::uint32_t channel = 0; channel < channels; ++channel) {
        if (from == 1) out[channel] = planes[0];
        else if (channel < from) out[channel] = std::move(planes[channel]);
        else out[channel].assign(frames, 0.0f);
    }
    return out;
}

}  // namespace detail
}  // namespace platform::avfoundation
