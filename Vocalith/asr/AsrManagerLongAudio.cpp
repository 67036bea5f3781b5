// Audio longer than one window: the chunk processor over the samples in memory.
#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"

namespace vocalith {

ASRResult AsrManager::transcribeLongAudio(const std::vector<float>& samples,
                                          std::chrono::steady_clock::time_point start,
                                          std::optional<Language> language) {
    ChunkProcessor processor;
    processor.sampleSource = std::make_shared<ArrayAudioSampleSource>(samples);
    processor.totalSamples = static_cast<std::int64_t>(samples.size());
    processor.overlapSeconds = 2.0;
    processor.melContextSamples = 1280;
    processor.noMelWarmupPrefixFrames = 0;
    return processor.process(*this, start, {}, language);
}

}  // namespace vocalith
