#include "tts/pockettts/PocketTtsKVCache.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsSynthesizerLog.hpp"

namespace vocalith::PocketTtsSynthesizer {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t kvCapacity = PocketTtsConstants::kvCacheMaxLen;
constexpr std::int64_t rowWidth = PocketTtsConstants::embeddingDim;  // 16 heads x 64
constexpr std::int64_t halfCache = kvCapacity * rowWidth;            // start of the value half

MLMultiArrayPtr positionArray(double value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::float32);
    array->setValue(0, value);
    return array;
}

// A position counter as a whole number; anything else cannot index the cache.
std::int64_t positionOf(const MLMultiArrayPtr& array) {
    if (array->count() < 1) throw PocketTTSError::processingFailed("PocketTTS KV cache position counter is empty");
    static const platform::coreml::OutputName name("PocketTTS", "position");
    const platform::coreml::ModelOutput out(array, name);
    try {
        // Wide bound: the capacity rule reports positions past the cache in its own words.
        return out.checkedCount(out.number(), std::int64_t{1} << 53, "KV cache position");
    } catch (const platform::coreml::ModelOutputError&) {
        throw PocketTTSError::processingFailed("PocketTTS KV cache position is not a whole number of positions");
    }
}

template <typename T, typename Store>
void copyValues(const platform::coreml::OutputValues<T>& values, Store&& store) {
    if (values.isDense()) {
        const auto span = values.contiguous();
        for (std::size_t i = 0; i < span.size(); ++i) store(i, span[i]);
    } else {
        for (std::int64_t i = 0; i < values.count(); ++i) store(static_cast<std::size_t>(i), values.flat(i));
    }
}

// A dense copy of a cache or position the model handed back, of its own element type, read through
// the checked reader: the arrays of a voice snapshot outlive the prediction that made them.
MLMultiArrayPtr copyOf(const MLMultiArrayPtr& array, const char* what) {
    namespace cm = platform::coreml;
    if (!array) throw PocketTTSError::processingFailed(std::string("PocketTTS KV cache has no ") + what);
    try {
        const cm::ModelOutput in(array, "PocketTTS", what);
        auto out = MLMultiArray::make(array->shape(), array->dataType());
        switch (array->dataType()) {
            case MLMultiArrayDataType::float32: {
                float* dst = out->mutableData<float>();
                copyValues(in.values<float>(), [dst](std::size_t i, float v) { dst[i] = v; });
                break;
            }
            case MLMultiArrayDataType::float16: {
                std::uint16_t* dst = out->mutableData<std::uint16_t>();
                copyValues(in.values<float>(), [dst](std::size_t i, float v) { dst[i] = cm::floatToHalf(v); });
                break;
            }
            case MLMultiArrayDataType::float64: {
                double* dst = out->mutableData<double>();
                copyValues(in.values<double>(), [dst](std::size_t i, double v) { dst[i] = v; });
                break;
            }
            case MLMultiArrayDataType::int32: {
                std::int32_t* dst = out->mutableData<std::int32_t>();
                copyValues(in.values<std::int32_t>(), [dst](std::size_t i, std::int32_t v) { dst[i] = v; });
                break;
            }
        }
        return out;
    } catch (const cm::ModelOutputError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
}

std::unique_ptr<platform::coreml::MLFeatureProvider> predict(const MLModel& model, const FeatureInputs& inputs) {
    return model.prediction(MLDictionaryFeatureProvider(inputs));
}

}  // namespace

KVCacheState emptyKVCacheState(int layers, bool splitKV) {
    KVCacheState state;
    if (splitKV) state.vCaches.emplace();
    for (int i = 0; i < layers; ++i) {
        if (splitKV) {
            state.caches.push_back(MLMultiArray::make({1, kvCapacity, 16, 64}, MLMultiArrayDataType::float32));
            state.vCaches->push_back(MLMultiArray::make({1, kvCapacity, 16, 64}, MLMultiArrayDataType::float32));
        } else {
            state.caches.push_back(MLMultiArray::make({2, 1, kvCapacity, 16, 64}, MLMultiArrayDataType::float32));
        }
        state.positions.push_back(positionArray(0.0));
    }
    return state;
}

KVCacheState kvCacheStateFromSnapshot(const PocketTtsVoiceCacheSnapshot& snapshot, int layers, bool splitKV) {
    const auto count = static_cast<std::int64_t>(snapshot.layers.size());
    if (count != layers)
        throw PocketTTSError::processingFailed("voice snapshot layer count " + std::to_string(count) +
                                               " != model layer count " + std::to_string(layers));
    const std::int64_t s = snapshot.cacheSeqLen;
    if (s > kvCapacity)
        throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(s) +
                                               " exceeds model capacity " + std::to_string(kvCapacity));
    if (s < 0) throw PocketTTSError::processingFailed("voice snapshot seqLen " + std::to_string(s) + " is negative");
    KVCacheState state = emptyKVCacheState(layers, splitKV);
    const std::size_t block = static_cast<std::size_t>(s * rowWidth);
    for (int i = 0; i < layers; ++i) {
        const auto& layer = snapshot.layers[static_cast<std::size_t>(i)];
        if (layer.cache.size() != 2 * block)
            throw PocketTTSError::processingFailed("voice snapshot layer " + std::to_string(i) + " has " +
                                                   std::to_string(layer.cache.size()) + " floats, expected " +
                                                   std::to_string(2 * block));
        float* keys = state.caches[static_cast<std::size_t>(i)]->mutableData<float>();
        float* values = splitKV ? (*state.vCaches)[static_cast<std::size_t>(i)]->mutableData<float>() : keys + halfCache;
        if (block > 0) {  // an empty snapshot's vector has no data pointer to copy from
            std::memcpy(keys, layer.cache.data(), block * sizeof(float));
            std::memcpy(values, layer.cache.data() + block, block * sizeof(float));
        }
        state.positions[static_cast<std::size_t>(i)]->setValue(0, static_cast<double>(layer.offset));
    }
    return state;
}

KVCacheState cloneKVCacheState(const KVCacheState& state) {
    KVCacheState out;
    for (const auto& c : state.caches) out.caches.push_back(copyOf(c, "cache"));
    if (state.vCaches) {
        out.vCaches.emplace();
        for (const auto& v : *state.vCaches) out.vCaches->push_back(copyOf(v, "v_cache"));
    }
    for (const auto& p : state.positions) out.positions.push_back(copyOf(p, "position"));
    return out;
}

std::int64_t kvCachePosition(const KVCacheState& state) {
    if (state.positions.empty())
        throw PocketTTSError::processingFailed("PocketTTS KV cache state has no position counters");
    const std::int64_t p0 = positionOf(state.positions.front());
    for (std::size_t i = 1; i < state.positions.size(); ++i) {
        if (positionOf(state.positions[i]) != p0)
            throw PocketTTSError::processingFailed("PocketTTS KV cache layer positions are inconsistent");
    }
    return p0;
}

void validateKVCacheCapacity(std::int64_t currentPosition, std::int64_t additionalPositions) {
    if (currentPosition >= 0 && currentPosition <= kvCapacity && additionalPositions >= 0 &&
        currentPosition + additionalPositions <= kvCapacity)
        return;
    throw PocketTTSError::processingFailed(
        "PocketTTS KV cache capacity exceeded: position " + std::to_string(currentPosition) + ", requested " +
        std::to_string(additionalPositions) + " additional position(s), capacity " + std::to_string(kvCapacity));
}

std::int64_t voiceCachePosition(const PocketTtsVoiceData& voice) {
    if (voice.cacheSnapshot) {
        const auto& layers = voice.cacheSnapshot->layers;
        if (layers.empty()) return voice.cacheSnapshot->cacheSeqLen;
        std::int64_t most = layers.front().offset;
        for (const auto& l : layers) most = std::max(most, l.offset);
        return most;
    }
    return voice.promptLength < 1 ? 0 : voice.promptLength + 1;
}

void addCacheInputs(FeatureInputs& inputs, const KVCacheState& state, int layers) {
    for (int i = 0; i < layers; ++i) {
        const auto idx = static_cast<std::size_t>(i);
        const std::string n = std::to_string(i);
        if (state.vCaches) {
            inputs["k_cache" + n] = state.caches.at(idx);
            inputs["v_cache" + n] = state.vCaches->at(idx);
        } else {
            inputs["cache" + n] = state.caches.at(idx);
        }
        inputs["position" + n] = state.positions.at(idx);
    }
}

void extractCacheOutputs(const platform::coreml::MLFeatureProvider& outputs, KVCacheState& state,
                         const PocketTtsLayerKeys& layerKeys, const std::string& modelLabel) {
    for (std::size_t i = 0; i < layerKeys.cacheKeys.size(); ++i) {
        const auto& cacheName = layerKeys.cacheKeys[i];
        auto cache = outputs.multiArrayValue(cacheName);
        if (!cache) throw PocketTTSError::processingFailed("Missing " + modelLabel + " cache output: " + cacheName);
        const auto& positionName = layerKeys.positionKeys.at(i);
        auto position = outputs.multiArrayValue(positionName);
        if (!position)
            throw PocketTTSError::processingFailed("Missing " + modelLabel + " position output: " + positionName);
        state.caches.at(i) = std::move(cache);
        state.positions.at(i) = std::move(position);
        if (layerKeys.vCacheKeys) {
            const auto& vName = layerKeys.vCacheKeys->at(i);
            auto v = outputs.multiArrayValue(vName);
            if (!v) throw PocketTTSError::processingFailed("Missing " + modelLabel + " v-cache output: " + vName);
            if (state.vCaches) state.vCaches->at(i) = std::move(v);
        }
    }
}

std::vector<std::vector<float>> embedTokens(const std::vector<int>& ids, const PocketTtsConstantsBundle& constants) {
    const auto vocab = static_cast<std::int64_t>(constants.textEmbedTable.size()) / rowWidth;
    std::vector<std::vector<float>> rows;
    if (ids.empty()) return rows;
    if (vocab < 1) throw PocketTTSError::processingFailed("PocketTTS text embedding table is empty");
    rows.reserve(ids.size());
    for (int id : ids) {
        std::int64_t row = id;
        if (row < 0 || row >= vocab) {
            synthesizerLogger().warning("Token ID " + std::to_string(id) + " out of range [0, " +
                                        std::to_string(vocab) + "), clamping");
            row = std::clamp<std::int64_t>(row, 0, std::max<std::int64_t>(vocab - 1, 0));
        }
        const auto* start = constants.textEmbedTable.data() + row * rowWidth;
        rows.emplace_back(start, start + rowWidth);
    }
    return rows;
}

MLMultiArrayPtr createConditioningToken(const std::vector<float>& values, std::size_t offset, std::int64_t dim) {
    if (dim < 0 || offset > values.size() || values.size() - offset < static_cast<std::size_t>(dim))
        throw PocketTTSError::processingFailed("conditioning token needs " + std::to_string(dim) +
                                               " floats from index " + std::to_string(offset) + ", have " +
                                               std::to_string(values.size()));
    auto array = MLMultiArray::make({1, 1, dim}, MLMultiArrayDataType::float32);
    std::memcpy(array->mutableData<float>(), values.data() + offset, static_cast<std::size_t>(dim) * sizeof(float));
    return array;
}

void runCondPrefill(const std::vector<float>& flatConditioning, std::int64_t tokenCount, KVCacheState& state,
                    const MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    if (tokenCount < 1) return;
    validateKVCacheCapacity(kvCachePosition(state), tokenCount);
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    const std::int64_t window = PocketTtsConstants::condPrefillMaxTokens;
    for (std::int64_t offset = 0; offset < tokenCount;) {
        const std::int64_t n = std::min(tokenCount - offset, window);
        auto conditioning = MLMultiArray::make({1, window, rowWidth}, MLMultiArrayDataType::float32);
        const std::size_t from = static_cast<std::size_t>(offset * rowWidth);
        if (from < flatConditioning.size()) {
            const std::size_t take = std::min(static_cast<std::size_t>(n * rowWidth), flatConditioning.size() - from);
            std::memcpy(conditioning->mutableData<float>(), flatConditioning.data() + from, take * sizeof(float));
        }
        FeatureInputs inputs{{"conditioning", conditioning}, {"valid_len", positionArray(static_cast<double>(n))}};
        addCacheInputs(inputs, state, layers);
        auto outputs = predict(model, inputs);
        extractCacheOutputs(*outputs, state, layerKeys, "cond_prefill");
        offset += n;
    }
}

void runCondStep(const MLMultiArrayPtr& conditioning, KVCacheState& state, const MLModel& model,
                 const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    FeatureInputs inputs{{"conditioning", conditioning}};
    addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
    auto outputs = predict(model, inputs);
    extractCacheOutputs(*outputs, state, layerKeys, "cond_step");
}

KVCacheState prefillKVCacheText(KVCacheState state, const std::vector<std::vector<float>>& textEmbeddings,
                                const MLModel& model, const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                                const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    if (useFastPrefill && prefillLayerKeys && !textEmbeddings.empty()) {
        std::vector<float> flat;
        flat.reserve(textEmbeddings.size() * static_cast<std::size_t>(rowWidth));
        for (const auto& row : textEmbeddings) flat.insert(flat.end(), row.begin(), row.end());
        runCondPrefill(flat, static_cast<std::int64_t>(textEmbeddings.size()), state, prefillModel, *prefillLayerKeys);
        return state;
    }
    for (const auto& row : textEmbeddings) runCondStep(createConditioningToken(row, 0, rowWidth), state, model, layerKeys);
    return state;
}

KVCacheState prefillKVCacheVoice(KVCacheState state, const PocketTtsVoiceData& voiceData,
                                 const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model,
                                 const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                                 const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const std::int64_t frames = voiceData.promptLength;
    if (frames < 1) return state;
    if (!bosBeforeVoice)
        throw PocketTTSError::processingFailed(
            "PocketTTS v1 cloned-voice prefill requires bos_before_voice constant. Re-download the language pack to "
            "get constants_bin/bos_before_voice.bin.");
    if (static_cast<std::int64_t>(bosBeforeVoice->size()) != rowWidth)
        throw PocketTTSError::processingFailed("bos_before_voice has " + std::to_string(bosBeforeVoice->size()) +
                                               " floats, expected " + std::to_string(rowWidth));
    // A prompt shorter than its frame count would send rows of zeros as the voice.
    const auto needed = static_cast<std::uint64_t>(frames) * static_cast<std::uint64_t>(rowWidth);
    if (voiceData.audioPrompt.size() < needed)
        throw PocketTTSError::processingFailed("voice prompt has " + std::to_string(voiceData.audioPrompt.size()) +
                                               " floats, expected " + std::to_string(needed));
    if (useFastPrefill && prefillLayerKeys) {
        std::vector<float> flat(*bosBeforeVoice);
        flat.insert(flat.end(), voiceData.audioPrompt.begin(),
                    voiceData.audioPrompt.begin() + static_cast<std::ptrdiff_t>(needed));
        runCondPrefill(flat, frames + 1, state, prefillModel, *prefillLayerKeys);
        return state;
    }
    runCondStep(createConditioningToken(*bosBeforeVoice, 0, rowWidth), state, model, layerKeys);
    for (std::int64_t i = 0; i < frames; ++i)
        runCondStep(createConditioningToken(voiceData.audioPrompt, static_cast<std::size_t>(i * rowWidth), rowWidth),
                    state, model, layerKeys);
    return state;
}

KVCacheState prefillKVCache(const PocketTtsVoiceData& voiceData, const std::vector<std::vector<float>>& textEmbeddings,
                            const std::optional<std::vector<float>>& bosBeforeVoice, const MLModel& model,
                            const PocketTtsLayerKeys& layerKeys, const MLModel& prefillModel,
                            const std::optional<PocketTtsLayerKeys>& prefillLayerKeys, bool useFastPrefill) {
    const int layers = static_cast<int>(layerKeys.cacheKeys.size());
    const bool splitKV = layerKeys.vCacheKeys.has_value();
    KVCacheState state;
    if (voiceData.cacheSnapshot) {
        state = kvCacheStateFromSnapshot(*voiceData.cacheSnapshot, layers, splitKV);
    } else {
        state = prefillKVCacheVoice(emptyKVCacheState(layers, splitKV), voiceData, bosBeforeVoice, model, layerKeys,
                                    prefillModel, prefillLayerKeys, useFastPrefill);
    }
    state = prefillKVCacheText(std::move(state), textEmbeddings, model, layerKeys, prefillModel, prefillLayerKeys,
                               useFastPrefill);
    const auto position = state.positions.empty() ? 0 : positionOf(state.positions.front());
    synthesizerLogger().info("KV cache prefilled to position " + std::to_string(position));
    return state;
}

}  // namespace vocalith::PocketTtsSynthesizer
