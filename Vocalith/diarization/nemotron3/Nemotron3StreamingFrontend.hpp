#pragma once
// Incremental log-mel features and chunk cutting for a stream, equal frame for frame and chunk for
// chunk to what the whole-recording path computes for the same samples.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "diarization/nemotron3/Nemotron3Config.hpp"
#include "diarization/nemotron3/Nemotron3FeatureLoader.hpp"

namespace vocalith {

class AudioMelSpectrogram;

struct Nemotron3StreamingFrontend {
    explicit Nemotron3StreamingFrontend(const Nemotron3Config& config);
    ~Nemotron3StreamingFrontend();
    Nemotron3StreamingFrontend(Nemotron3StreamingFrontend&&) noexcept;
    Nemotron3StreamingFrontend& operator=(Nemotron3StreamingFrontend&&) noexcept;

    void reset();
    void append(std::span<const float> samples);
    // The next chunk the features allow; `final` treats the end of the audio as reached.
    std::optional<Nemotron3Chunk> nextChunk(bool final);

    Nemotron3Config config;
    std::unique_ptr<AudioMelSpectrogram> mel;  // pre-emphasis 0: applied here, across appends
    float preemph = 0.97f;
    std::vector<float> audio;
    std::int64_t audioStart = 0;
    std::int64_t samplesReceived = 0;
    std::vector<float> melCache;
    std::int64_t melCacheStart = 0;
    std::int64_t melFramesComputed = 0;
    std::int64_t nextCoreMel = 0;

private:
    void computeMel(bool final);
};

}  // namespace vocalith
