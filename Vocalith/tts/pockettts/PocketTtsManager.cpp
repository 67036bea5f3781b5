#include "tts/pockettts/PocketTtsManager.hpp"

#include <span>

#include "tavro/AtomicFile.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsModelStore.hpp"
#include "tts/pockettts/PocketTtsSession.hpp"
#include "tts/pockettts/PocketTtsSynthesis.hpp"
#include "tts/pockettts/PocketTtsVoiceCloner.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using PocketTtsSynthesizer::withModelStore;

PocketTtsManager::PocketTtsManager(std::string defaultVoice, PocketTtsLanguage language,
                                   std::optional<fs::path> directory, PocketTtsPrecision precision,
                                   PocketTtsModelPlacement placement, PocketTtsComputeUnits computeUnits,
                                   PocketTtsStateModelLoader stateModelLoader)
    : logger_("PocketTtsManager"),
      modelStore_(std::make_shared<PocketTtsModelStore>(language, std::move(directory), precision, placement,
                                                        computeUnits, std::move(stateModelLoader))),
      defaultVoice_(std::move(defaultVoice)),
      language_(language) {}

PocketTtsManager::~PocketTtsManager() = default;

bool PocketTtsManager::isAvailable() const {
    std::lock_guard lock(mutex_);
    return isInitialized_;
}

std::string PocketTtsManager::preamble(const std::optional<std::string>& voice) const {
    std::lock_guard lock(mutex_);
    if (!isInitialized_) throw PocketTTSError::modelNotFound("PocketTTS model not initialized");
    return voice ? *voice : defaultVoice_;
}

void PocketTtsManager::initialize() {
    // The store reports success only once everything synthesis reads is loaded, so a retry
    // after a failed load loads for real or fails again.
    modelStore_->loadIfNeeded();
    std::lock_guard lock(mutex_);
    isInitialized_ = true;
    logger_.notice("PocketTtsManager initialized");
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, std::optional<std::string> voice,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
    return synthesizeDetailed(text, std::move(voice), temperature, deEss, maxTokensPerChunk).audio;
}

std::vector<std::uint8_t> PocketTtsManager::synthesize(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                       float temperature, bool deEss, int maxTokensPerChunk) {
    preamble(std::nullopt);
    return withModelStore(modelStore_, [&] {
               return PocketTtsSynthesizer::synthesize(text, voiceData, temperature, std::nullopt, deEss,
                                                       maxTokensPerChunk, language_);
           })
        .audio;
}

PocketTtsManager::SynthesisResult PocketTtsManager::synthesizeDetailed(const std::string& text,
                                                                       std::optional<std::string> voice,
                                                                       float temperature, bool deEss,
                                                                       int maxTokensPerChunk) {
    const auto name = preamble(voice);
    return withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesize(text, name, temperature, std::nullopt, deEss, maxTokensPerChunk,
                                                language_);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, std::optional<std::string> voice,
                                                           float temperature, int maxTokensPerChunk) {
    const auto name = preamble(voice);
    return withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, name, temperature, std::nullopt, maxTokensPerChunk,
                                                         language_);
    });
}

PocketTtsFrameStream PocketTtsManager::synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                                           float temperature, int maxTokensPerChunk) {
    preamble(std::nullopt);
    return withModelStore(modelStore_, [&] {
        return PocketTtsSynthesizer::synthesizeStreaming(text, voiceData, temperature, std::nullopt, maxTokensPerChunk,
                                                         language_);
    });
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(std::optional<std::string> voice, float temperature,
                                                                std::optional<std::uint64_t> seed) {
    const auto name = preamble(voice);
    const auto voiceData = modelStore_->voiceData(name);
    return makeSession(voiceData, temperature, seed);
}

std::shared_ptr<PocketTtsSession> PocketTtsManager::makeSession(const PocketTtsVoiceData& voiceData,
                                                                float temperature, std::optional<std::uint64_t> seed) {
    preamble(std::nullopt);
    return withModelStore(modelStore_,
                          [&] { return PocketTtsSynthesizer::makeSession(voiceData, temperature, seed, language_); });
}

void PocketTtsManager::synthesizeToFile(const std::string& text, const fs::path& outputURL,
                                        std::optional<std::string> voice, float temperature, bool deEss,
                                        int maxTokensPerChunk) {
    const auto audio = synthesize(text, std::move(voice), temperature, deEss, maxTokensPerChunk);
    const std::span<const std::uint8_t> part(audio.data(), audio.size());
    const std::span<const std::span<const std::uint8_t>> parts(&part, 1);
    if (auto ec = tavro::writeFileAtomically(outputURL.string(), parts, 0644))
        throw fs::filesystem_error("Failed to write synthesized audio", outputURL, ec);
    logger_.notice("Saved synthesized audio to: " + outputURL.filename().string());
}

void PocketTtsManager::setDefaultVoice(std::string voice) {
    std::lock_guard lock(mutex_);
    defaultVoice_ = std::move(voice);
}

void PocketTtsManager::cleanup() {
    std::lock_guard lock(mutex_);
    isInitialized_ = false;
}

bool PocketTtsManager::isVoiceCloningAvailable() const { return modelStore_->isMimiEncoderAvailable(); }

PocketTtsVoiceData PocketTtsManager::cloneVoice(const fs::path& audioFile) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(audioFile);
}

PocketTtsVoiceData PocketTtsManager::cloneVoice(const std::vector<float>& samples) {
    modelStore_->loadMimiEncoderIfNeeded();
    return modelStore_->cloneVoice(samples);
}

void PocketTtsManager::saveClonedVoice(const PocketTtsVoiceData& voice, const fs::path& to) {
    PocketTtsVoiceCloner::saveVoice(voice, to);
}

PocketTtsVoiceData PocketTtsManager::cloneVoiceToFile(const fs::path& audioFile, const fs::path& to) {
    auto voice = cloneVoice(audioFile);
    PocketTtsVoiceCloner::saveVoice(voice, to);
    return voice;
}

PocketTtsVoiceData PocketTtsManager::loadClonedVoice(const fs::path& from) { return PocketTtsVoiceCloner::loadVoice(from); }

}  // namespace vocalith
