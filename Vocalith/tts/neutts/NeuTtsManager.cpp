#include "tts/neutts/NeuTtsManager.hpp"


#include "runtime/AppLogger.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tts/neutts/NeuTtsSynthesizer.hpp"
#include "tts/textfront/SynthesisTimingLine.hpp"

namespace vocalith {

namespace {

const AppLogger& neuTtsManagerLogger() {
    static const AppLogger instance("NeuTtsManager");
    return instance;
}

}  // namespace

bool NeuTtsManager::isLoaded() const {
    std::lock_guard lock(mutex_);
    return models_.has_value();
}

void NeuTtsManager::initialize(const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler);
}

void NeuTtsManager::initializeLocked(const ProgressHandler& progressHandler) {
    if (models_) return;
    models_ = NeuTtsModels::load(std::nullopt, progressHandler);
    neuTtsManagerLogger().info("NeuTTS-2E models ready");
}

NeuTtsManager::Audio NeuTtsManager::synthesize(const std::string& text, const std::string& speaker,
                                               const std::string& emotion, float temperature, int topK,
                                               std::uint64_t seed) {
    std::unique_lock lock(mutex_);
    if (!models_) initializeLocked({});
    const NeuTtsSynthesizer synthesizer(*models_);
    // Building the prompt and its length check need no model: other callers need not wait for them.
    lock.unlock();
    const std::vector<std::int64_t> ids = synthesizer.promptIds(text, speaker, emotion);
    lock.lock();
    NeuTtsSynthesizer::Result result = synthesizer.synthesizeIds(ids, temperature, topK, seed);

    const double audioSeconds = static_cast<double>(result.samples.size()) / NeuTtsConstants::sampleRate;
    neuTtsManagerLogger().info(synthesisTimingLine(audioSeconds, result.codeCount, "codes", result.prefillSeconds,
                                                   result.decodeSeconds, result.sampledTokenCount,
                                                   {{"codec", result.codecSeconds}}));
    if (result.droppedCodeCount > 0)
        neuTtsManagerLogger().warning("Dropped " + std::to_string(result.droppedCodeCount) +
                                      " speech codes beyond the codec's limit of " +
                                      std::to_string(NeuTtsConstants::maxCodecCodes) + "; the audio ends early");
    return Audio{std::move(result.samples), NeuTtsConstants::sampleRate};
}

}  // namespace vocalith
