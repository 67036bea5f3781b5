#include "tts/chatterbox/ChatterboxManager.hpp"


#include "runtime/AppLogger.hpp"
#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/ChatterboxModels.hpp"
#include "tts/chatterbox/ChatterboxSynthesizer.hpp"
#include "tts/textfront/SynthesisTimingLine.hpp"

namespace vocalith {
namespace {

const AppLogger& chatterboxManagerLogger() {
    static const AppLogger instance("ChatterboxManager");
    return instance;
}

}  // namespace

ChatterboxManager::ChatterboxManager() = default;
ChatterboxManager::ChatterboxManager(std::filesystem::path cacheRoot) : cacheRoot_(std::move(cacheRoot)) {}
ChatterboxManager::~ChatterboxManager() = default;

void ChatterboxManager::initialize(const ProgressHandler& progressHandler) {
    std::lock_guard lock(mutex_);
    initializeLocked(progressHandler);
}

void ChatterboxManager::initializeLocked(const ProgressHandler& progressHandler) {
    if (models_) return;
    models_ = std::make_unique<ChatterboxModels>(ChatterboxModels::load(cacheRoot_, progressHandler));
    chatterboxManagerLogger().info("Chatterbox Multilingual models ready");
}

std::string ChatterboxManager::timingLine(std::size_t sampleCount, int speechTokenCount, double prefillSeconds,
                                          double decodeSeconds, int sampledTokenCount, double flowSeconds,
                                          double vocoderSeconds) {
    return synthesisTimingLine(static_cast<double>(sampleCount) / 24000.0, speechTokenCount, "tokens", prefillSeconds,
                               decodeSeconds, sampledTokenCount, {{"flow", flowSeconds}, {"vocoder", vocoderSeconds}});
}

ChatterboxManager::Audio ChatterboxManager::synthesize(const std::string& text, const std::string& language,
                                                       float cfgWeight, float temperature, float repetitionPenalty,
                                                       float minP, float topP, std::uint64_t seed) {
    std::unique_lock lock(mutex_);
    if (!models_) initializeLocked({});
    if (!models_) throw ChatterboxError::processingFailed("models unavailable");
    const ChatterboxSynthesizer synthesizer(*models_);
    // Tokenizing and its length check need no model: other callers need not wait for them.
    lock.unlock();
    const std::vector<std::int64_t> ids = synthesizer.textIds(text, language);
    lock.lock();
    auto result = synthesizer.synthesizeIds(ids, cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
    chatterboxManagerLogger().info(timingLine(result.samples.size(), result.speechTokenCount, result.prefillSeconds,
                                              result.decodeSeconds, result.sampledTokenCount, result.flowSeconds,
                                              result.vocoderSeconds));
    return {std::move(result.samples), ChatterboxConstants::sampleRate};
}

}  // namespace vocalith
