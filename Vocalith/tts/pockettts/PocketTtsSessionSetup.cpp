#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsModelStore.hpp"
#include "tts/pockettts/PocketTtsSession.hpp"
#include "tts/pockettts/PocketTtsSynthesis.hpp"
#include "tts/pockettts/PocketTtsSynthesisSupport.hpp"
#include "tts/pockettts/PocketTtsSynthesizerLog.hpp"

namespace vocalith::PocketTtsSynthesizer {

namespace {

thread_local std::shared_ptr<PocketTtsModelStore> boundStore;

}  // namespace

ModelStoreBinding::ModelStoreBinding(std::shared_ptr<PocketTtsModelStore> store) : previous_(std::move(boundStore)) {
    boundStore = std::move(store);
}

ModelStoreBinding::~ModelStoreBinding() { boundStore = std::move(previous_); }

std::shared_ptr<PocketTtsModelStore> requireModelStore() {
    if (!boundStore) throw PocketTTSError::processingFailed("PocketTtsSynthesizer requires a model store context.");
    return boundStore;
}

std::shared_ptr<PocketTtsSession> makeSession(const PocketTtsVoiceData& voiceData, float temperature,
                                              std::optional<std::uint64_t> seed, PocketTtsLanguage language) {
    const auto store = requireModelStore();
    if (store->placement() == PocketTtsModelPlacement::aneState)
        return makeStateSession(voiceData, temperature, seed, language,
                                static_cast<int>(PocketTtsConstants::maxTokensPerChunk));
    const auto loaded = store->snapshot();
    PocketTtsSession::IoSetup setup;
    setup.constants = required(loaded.constants, "PocketTTS constants not loaded");
    setup.condModel = required(loaded.condStep, "PocketTTS cond_step model not loaded");
    setup.stepModel = required(loaded.flowlmStep, "PocketTTS flowlm_step model not loaded");
    setup.flowModel = required(loaded.flowDecoder, "PocketTTS flow_decoder model not loaded");
    setup.mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    setup.condLayerKeys = required(loaded.condLayerKeys, "PocketTTS cond_step layer keys not discovered");
    setup.useCondPrefill = loaded.condPrefill && loaded.condPrefillLayerKeys;
    setup.condPrefillModel = setup.useCondPrefill ? loaded.condPrefill : loaded.condStep;
    setup.condPrefillLayerKeys = loaded.condPrefillLayerKeys;
    setup.flowlmLayerKeys = required(loaded.flowlmLayerKeys, "PocketTTS flowlm_step layer keys not discovered");
    setup.mimiKeys = required(loaded.mimiKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.languageRoot, "PocketTTS repository not loaded");

    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    setup.bosEmb = setup.constants->bosEmbedding;
    setup.seed = resolvedSeed(seed);
    const int layers = static_cast<int>(setup.condLayerKeys.cacheKeys.size());
    const bool splitKV = setup.condLayerKeys.vCacheKeys.has_value();
    if (voiceData.cacheSnapshot) {
        setup.voiceKVSnapshot = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
    } else {
        setup.voiceKVSnapshot = prefillKVCacheVoice(emptyKVCacheState(layers, splitKV), voiceData,
                                                    setup.constants->bosBeforeVoice, *setup.condModel,
                                                    setup.condLayerKeys, *setup.condPrefillModel,
                                                    setup.condPrefillLayerKeys, setup.useCondPrefill);
    }
    synthesizerLogger().info("Session voice prefill at position " +
                             std::to_string(kvCachePosition(setup.voiceKVSnapshot)));
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = static_cast<int>(PocketTtsConstants::maxTokensPerChunk);
    auto session = PocketTtsSession::create(std::move(setup));
    session->start();
    return session;
}

std::shared_ptr<PocketTtsSession> makeStateSession(const PocketTtsVoiceData& voiceData, float temperature,
                                                   std::optional<std::uint64_t> seed, PocketTtsLanguage language,
                                                   int maxTokensPerChunk) {
    const auto store = requireModelStore();
    if (!statefulModelsSupported())
        throw PocketTTSError::processingFailed(
            "PocketTTS `.aneState` placement requires macOS 15+/iOS 18+ (MLState and multifunction CoreML models).");
    const auto loaded = store->snapshot();
    PocketTtsSession::StateSetup setup;
    setup.constants = required(loaded.constants, "PocketTTS constants not loaded");
    setup.stateModels = required(loaded.stateModels, "PocketTTS state models not loaded");
    setup.mimiModel = required(loaded.mimiDecoder, "PocketTTS mimi_decoder model not loaded");
    setup.mimiKeys = required(loaded.mimiKeys, "PocketTTS mimi_decoder keys not discovered");
    const auto& root = required(loaded.languageRoot, "PocketTTS repository not loaded");
    setup.mimiState = loadMimiInitialState(root, setup.mimiKeys);
    const auto& bos = setup.constants->bosEmbedding;
    if (bos.size() < static_cast<std::size_t>(PocketTtsConstants::latentDim))
        throw PocketTTSError::processingFailed("PocketTTS BOS embedding holds fewer than 32 values");
    setup.bosEmb.assign(bos.begin(), bos.begin() + PocketTtsConstants::latentDim);
    setup.seed = resolvedSeed(seed);
    setup.voiceData = voiceData;
    setup.temperature = temperature;
    setup.language = language;
    setup.maxTokensPerChunk = maxTokensPerChunk;
    auto session = PocketTtsSession::create(std::move(setup));
    session->start();
    return session;
}

}  // namespace vocalith::PocketTtsSynthesizer
