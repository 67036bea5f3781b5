#include "runtime/PcmFileSampleSource.hpp"

#include <algorithm>
#include <vector>

#include "avfoundation/AVAudioFile.hpp"

namespace vocalith {

namespace {

// Bytes of the file a copy holds at a time, whatever its length and the file's frame size.
constexpr std::int64_t kBytesPerRead = 1 << 20;

// One little-endian sample as the decoder scales it: (value - offset) x scale, in float.
float sampleAt(const unsigned char* b, std::uint32_t bytes) {
    switch (bytes) {
        case 1:
            return (static_cast<float>(b[0]) - 128.0f) * (1.0f / 128.0f);
        case 2:
            return static_cast<float>(static_cast<std::int16_t>(b[0] | b[1] << 8)) * (1.0f / 32768.0f);
        case 3: {
            // Widened to 32 bits as the decoder does (the low byte zero), then scaled as those are.
            const auto v = static_cast<std::int32_t>(static_cast<std::uint32_t>(b[0]) << 8 |
                                                     static_cast<std::uint32_t>(b[1]) << 16 |
                                                     static_cast<std::uint32_t>(b[2]) << 24);
            return static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
        default: {
            const auto v = static_cast<std::int32_t>(
                static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
            return static_cast<float>(v) * (1.0f / 2147483648.0f);
        }
    }
}

}  // namespace

std::optional<PcmFileSampleSource> PcmFileSampleSource::open(const std::filesystem::path& path, int sampleRate) {
    const platform::avfoundation::AVAudioFile audio(path.string());
    const auto layout = audio.pcmLayout();
    if (!layout || layout->sampleRate != sampleRate || layout->channels == 0) return std::nullopt;
    PcmFileSampleSource source;
    source.file_ = std::make_shared<const SampleFile>(path);
    if (source.file_->size() < layout->dataOffset ||
        (source.file_->size() - layout->dataOffset) / layout->frameBytes < static_cast<std::uint64_t>(layout->frames))
        return std::nullopt;
    source.dataOffset_ = layout->dataOffset;
    source.frameBytes_ = layout->frameBytes;
    source.sampleBytes_ = layout->sampleBytes;
    source.channels_ = layout->channels;
    source.frames_ = layout->frames;
    return source;
}

// Channels mixed with equal weights summed in channel order, as the file's conversion mixes them.
void PcmFileSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    offset = std::max<std::int64_t>(offset, 0);
    if (count <= 0 || offset >= frames_) return;
    count = std::min(count, frames_ - offset);
    const std::int64_t framesPerRead = std::max<std::int64_t>(1, kBytesPerRead / frameBytes_);
    std::vector<unsigned char> bytes(static_cast<std::size_t>(std::min(count, framesPerRead)) * frameBytes_);
    const float weight = 1.0f / static_cast<float>(channels_);
    for (std::int64_t done = 0; done < count;) {
        const std::int64_t n = std::min(count - done, framesPerRead);
        file_->read(bytes.data(), dataOffset_ + static_cast<std::uint64_t>(offset + done) * frameBytes_,
                    static_cast<std::size_t>(n) * frameBytes_);
        float* out = destination + done;
        const unsigned char* frame = bytes.data();
        for (std::int64_t i = 0; i < n; ++i, frame += frameBytes_) {
            if (channels_ == 1) {
                out[i] = sampleAt(frame, sampleBytes_);
            } else if (channels_ == 2) {
                out[i] = (sampleAt(frame, sampleBytes_) + sampleAt(frame + sampleBytes_, sampleBytes_)) * 0.5f;
            } else {
                float sum = 0;
                for (std::uint32_t c = 0; c < channels_; ++c) sum += sampleAt(frame + c * sampleBytes_, sampleBytes_);
                out[i] = sum * weight;
            }
        }
        done += n;
    }
}

}  // namespace vocalith
