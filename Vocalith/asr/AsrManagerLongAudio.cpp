// Files above the streaming threshold: read in place when they are WAVs of the engine's rate, else
// converted once into a temporary file of engine samples; transcribed window by window from there,
// and a temporary file deleted on every path.
#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/ChunkProcessor.hpp"
#include "runtime/AudioSourceFactory.hpp"

namespace vocalith {

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& url, std::optional<Language> language) {
    if (!isAvailable()) throw ASRError::notInitialized();
    const auto start = std::chrono::steady_clock::now();
    // A converted file's temporary file goes with `opened`, however the transcription ends.
    const FileSourceResult opened = AudioSourceFactory().makeSource(url, config_.sampleRate);
    const std::int64_t n = opened.source->sampleCount();
    if (n < ASRConstants::minimumRequiredSamples(config_.sampleRate)) throw ASRError::invalidAudioData();
    const bool reportsProgress = n > ASRConstants::maxModelSamples;
    if (reportsProgress) progressEmitter_->ensureSession();
    const ChunkProcessor processor = ChunkProcessor::over(opened.source, n);
    try {
        ASRResult result = processor.process(*this, start, progressHandler(), language);
        if (reportsProgress) progressEmitter_->finishSession();
        return result;
    } catch (...) {
        if (reportsProgress) progressEmitter_->failSession(std::current_exception());
        throw;
    }
}

ASRResult AsrManager::transcribeLongAudio(const std::vector<float>& samples,
                                          std::chrono::steady_clock::time_point start,
                                          std::optional<Language> language) {
    const ChunkProcessor processor = ChunkProcessor::over(std::make_shared<ArrayAudioSampleSource>(samples),
                                                          static_cast<std::int64_t>(samples.size()));
    return processor.process(*this, start, progressHandler(), language);
}

std::function<void(double)> AsrManager::progressHandler() const {
    // Holds the emitter, not the recognizer: a released recognizer's progress goes nowhere.
    return [emitter = std::weak_ptr<ProgressEmitter>(progressEmitter_)](double fraction) {
        if (auto live = emitter.lock()) live->report(fraction);
    };
}

}  // namespace vocalith
