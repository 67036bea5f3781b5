#include "diarization/nemotron3/Nemotron3StreamingFrontend.hpp"

#include <algorithm>

#include "runtime/AudioMelSpectrogram.hpp"

namespace vocalith {

using nemotron3::checkedMul;

namespace {
constexpr std::int64_t kHop = 160, kHalfFFT = 256, kWindow = 400, kFFT = 512;
}

Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(const Nemotron3Config& c)
    : config(c),
      mel(std::make_unique<AudioMelSpectrogram>(16000, 128, 512, 160, 400, 0.0f, 0, 5.9604645e-8f,
                                                AudioMelSpectrogram::LogFloorMode::additive, false)) {}
Nemotron3StreamingFrontend::~Nemotron3StreamingFrontend() = default;
Nemotron3StreamingFrontend::Nemotron3StreamingFrontend(Nemotron3StreamingFrontend&&) noexcept = default;
Nemotron3StreamingFrontend& Nemotron3StreamingFrontend::operator=(Nemotron3StreamingFrontend&&) noexcept = default;

void Nemotron3StreamingFrontend::reset() {
    audio.clear();
    melCache.clear();
    audioStart = samplesReceived = melCacheStart = melFramesComputed = nextCoreMel = 0;
}

void Nemotron3StreamingFrontend::append(std::span<const float> samples) {
    audio.insert(audio.end(), samples.begin(), samples.end());
    samplesReceived += static_cast<std::int64_t>(samples.size());
}

void Nemotron3StreamingFrontend::computeMel(bool final) {
    const std::int64_t received = samplesReceived, computed = melFramesComputed;
    std::int64_t available = 0;
    if (final) available = received > 0 ? (received + 2 * kHalfFFT - kWindow) / kHop + 1 : 0;
    else available = received >= kHalfFFT ? (received - kHalfFFT) / kHop + 1 : 0;
    if (available <= computed) return;
    const std::int64_t bufferStart = kHop * computed - kHalfFFT;
    std::vector<float> buffer(static_cast<std::size_t>(kHop * (available - 1 - computed) + kFFT), 0.0f);
    const std::int64_t from = std::max<std::int64_t>(bufferStart, 0),
                       to = std::min(received, kHalfFFT + kHop * (available - 1));
    for (std::int64_t sample = from; sample < to; ++sample) {
        const float value = audio[static_cast<std::size_t>(sample - audioStart)];
        // The sample before each copied one is retained by the trim below.
        const float prev = sample > 0 ? audio[static_cast<std::size_t>(sample - 1 - audioStart)] : 0.0f;
        buffer[static_cast<std::size_t>(sample - bufferStart)] = sample > 0 ? value - preemph * prev : value;
    }
    const auto frames = mel->computeFlatTransposed(buffer, 0.0f, AudioMelSpectrogram::PaddingMode::prePadded,
                                                   static_cast<int>(available - computed));
    const std::size_t values = static_cast<std::size_t>(checkedMul(available - computed, Nemotron3Config::melFeatures));
    melCache.insert(melCache.end(), frames.mel.begin(), frames.mel.begin() + static_cast<std::ptrdiff_t>(values));
    melFramesComputed = available;
    const std::int64_t keep = std::min(received, std::max<std::int64_t>(kHop * available - kHalfFFT - 1, 0));
    if (audioStart < keep) {
        audio.erase(audio.begin(), audio.begin() + (keep - audioStart));
        audioStart = keep;
    }
}

std::optional<Nemotron3Chunk> Nemotron3StreamingFrontend::nextChunk(bool final) {
    computeMel(final);
    constexpr std::int64_t sub = Nemotron3Config::subsamplingFactor, bins = Nemotron3Config::melFeatures;
    const std::int64_t coreMel = checkedMul(config.chunkLen, sub), lcMel = checkedMul(config.chunkLeftContext, sub),
                       rcMel = checkedMul(config.chunkRightContext, sub);
    std::int64_t coreEnd = nextCoreMel + coreMel;
    if (final ? nextCoreMel >= melFramesComputed : melFramesComputed < coreEnd + rcMel) return std::nullopt;
    coreEnd = std::min(coreEnd, melFramesComputed);
    const std::int64_t right = std::min(melFramesComputed - coreEnd, rcMel);
    const std::int64_t left = std::min(nextCoreMel, lcMel);
    const std::int64_t start = nextCoreMel - left;
    const std::int64_t length = coreEnd + right - start;
    Nemotron3Chunk chunk{std::vector<float>(static_cast<std::size_t>(checkedMul(config.chunkMelFrames(), bins)), 0.0f),
                         length, left, right};
    const std::int64_t copy = std::min(length, config.chunkMelFrames());
    std::copy_n(melCache.begin() + (start - melCacheStart) * bins, copy * bins, chunk.features.begin());
    nextCoreMel = coreEnd;
    const std::int64_t keep = coreEnd - lcMel;
    if (keep > melCacheStart) {
        melCache.erase(melCache.begin(), melCache.begin() + (keep - melCacheStart) * bins);
        melCacheStart = keep;
    }
    return chunk;
}

}  // namespace vocalith
