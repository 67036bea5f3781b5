#pragma once
// The synthesizer's entry points: the model store context, one-shot and streaming synthesis,
// and the session makers. They find the calling manager's store through withModelStore.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tts/pockettts/PocketTtsFrameGeneration.hpp"
#include "tts/pockettts/PocketTtsFrameStream.hpp"
#include "tts/pockettts/PocketTtsLanguage.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace vocalith {
class PocketTtsModelStore;
class PocketTtsSession;
}  // namespace vocalith

namespace vocalith::PocketTtsSynthesizer {

// Binds the store for the calling thread while `operation` runs (bindings nest and end with it).
class ModelStoreBinding {
public:
    explicit ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store);
    ~ModelStoreBinding();
    ModelStoreBinding(const ModelStoreBinding&) = delete;
    ModelStoreBinding& operator=(const ModelStoreBinding&) = delete;

private:
    std::shared_ptr<PocketTtsModelStore> previous_;
};

template <typename Operation>
auto withModelStore(std::shared_ptr<PocketTtsModelStore> store, Operation&& operation) {
    ModelStoreBinding binding(std::move(store));
    return std::forward<Operation>(operation)();
}

// The bound store; throws processingFailed "PocketTtsSynthesizer requires a model store context."
std::shared_ptr<PocketTtsModelStore> requireModelStore();

// One-shot: the whole text; a cancelled calling task throws CancellationError instead of
// returning the audio made so far.
SynthesisResult synthesize(const std::string& text, const std::string& voice, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);
SynthesisResult synthesize(const std::string& text, const PocketTtsVoiceData& voiceData, float temperature,
                           std::optional<std::uint64_t> seed, bool deEss, int maxTokensPerChunk,
                           PocketTtsLanguage language);

// Live at once; generation runs on a thread of its own until the stream ends or is dropped.
PocketTtsFrameStream synthesizeStreaming(const std::string& text, const std::string& voice, float temperature,
                                         std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);
PocketTtsFrameStream synthesizeStreaming(const std::string& text, const PocketTtsVoiceData& voiceData,
                                         float temperature, std::optional<std::uint64_t> seed, int maxTokensPerChunk,
                                         PocketTtsLanguage language);

// Started sessions.
std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language);
std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk);

}  // namespace vocalith::PocketTtsSynthesizer
