#include "tts/chatterbox/ChatterboxNanoManager.hpp"

#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/ChatterboxManager.hpp"
#include "tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "tts/chatterbox/ChatterboxNanoModels.hpp"
#include "tts/chatterbox/ChatterboxNanoSynthesizer.hpp"

namespace vocalith {
namespace {

const AppLogger& nanoManagerLogger() {
    static const AppLogger instance("ChatterboxNanoManager");
    return instance;
}

}  // namespace

ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity)
    : outputCapacity_(outputCapacity) {}
ChatterboxNanoManager::ChatterboxNanoManager(ChatterboxNanoOutputCapacity outputCapacity,
                                             std::filesystem::path cacheRoot)
    : outputCapacity_(outputCapacity), cacheRoot_(std::move(cacheRoot)) {}
ChatterboxNanoManager::~ChatterboxNanoManager() = default;

void ChatterboxNanoManager::initialize(const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler);
}

void ChatterboxNanoManager::initializeLocked(const ProgressHandler& progressHandler) {
    if (models_) return;
    models_ = std::make_unique<ChatterboxNanoModels>(
        ChatterboxNanoModels::load(cacheRoot_, outputCapacity_, progressHandler));
    nanoManagerLogger().info("Chatterbox Nano models ready (" + std::string(rawValue(outputCapacity_)) + " capacity)");
}

ChatterboxNanoManager::Audio ChatterboxNanoManager::synthesize(const std::string& text, float temperature,
                                                               std::int64_t topK, float topP,
                                                               float repetitionPenalty, std::uint64_t seed) {
    std::unique_lock lock(mutex_);
    if (!models_) initializeLocked({});
    if (!models_) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxNanoSynthesizer synthesizer(*models_);
    // Tokenizing and its length check need no model: other callers need not wait for them.
    lock.unlock();
    const std::vector<std::int64_t> ids = synthesizer.textIds(text);
    lock.lock();
    auto result = synthesizer.synthesizeIds(ids, temperature, topK, topP, repetitionPenalty, seed);
    // The timing line has the multilingual engine's form.
    nanoManagerLogger().info(ChatterboxManager::timingLine(
        result.samples.size(), static_cast<int>(result.speechTokenCount), result.prefillSeconds, result.decodeSeconds,
        static_cast<int>(result.sampledTokenCount), result.flowSeconds, result.vocoderSeconds));
    return {std::move(result.samples), ChatterboxNanoConstants::sampleRate};
}

}  // namespace vocalith
