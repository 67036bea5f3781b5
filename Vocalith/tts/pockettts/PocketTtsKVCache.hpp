#pragma once
// The transformer key/value cache of the IO path (it travels through every model call as
// tensors), its capacity rule, and the conditioning prefill of voice and text.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "coreml/MLMultiArray.hpp"
#include "tts/pockettts/PocketTtsConstantsBundle.hpp"
#include "tts/pockettts/PocketTtsLayerKeys.hpp"
#include "tts/pockettts/PocketTtsVoiceData.hpp"

namespace platform::coreml {
class MLModel;
class MLFeatureProvider;
}  // namespace platform::coreml

namespace vocalith::PocketTtsSynthesizer {

using platform::coreml::MLModel;
using platform::coreml::MLMultiArrayPtr;
using FeatureInputs = std::map<std::string, MLMultiArrayPtr>;

// Combined layout: caches [2, 1, 512, 16, 64] (keys at index 0, values at 1). Split layout:
// caches hold keys [1, 512, 16, 64] and vCaches the values. Copying shares the arrays.
struct KVCacheState {
    std::vector<MLMultiArrayPtr> caches;
    std::optional<std::vector<MLMultiArrayPtr>> vCaches;
    std::vector<MLMultiArrayPtr> positions;  // [1] each: filled positions
};

KVCacheState emptyKVCacheState(int layers, bool splitKV);
KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV);
KVCacheState cloneKVCacheState(const KVCacheState& state);
std::int64_t kvCachePosition(const KVCacheState& state);
void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions);
std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice);

void addCacheInputs(FeatureInputs& inputs, const KVCacheState& state, int layers);
void extractCacheOutputs(const platform::coreml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel);

std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants);
MLMultiArrayPtr createConditioningToken(const std::vector<float>& values, std::size_t offset, std::int64_t dim);

void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const MLModel& model, const PocketTtsLayerKeys& layerKeys);
void runCondStep(const MLMultiArrayPtr& conditioning, KVCacheState& state, const MLModel& model,
                 const PocketTtsLayerKeys& layerKeys);

KVCacheState prefillKVCacheText(KVCacheState state, const std::vector<std::vector<float>>& textEmbeddings,
                                const MLModel& model, const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                                const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
KVCacheState prefillKVCacheVoice(KVCacheState state, const PocketTtsVoiceData& voiceData,
                                 const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model,
                                 const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                                 const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);
KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill);

}  // namespace vocalith::PocketTtsSynthesizer
