#include "tts/pockettts/PocketTtsFrameGeneration.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "tts/pockettts/PocketTtsTextChunking.hpp"

namespace vocalith::PocketTtsSynthesizer {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

namespace {

constexpr std::int64_t latentDim = PocketTtsConstants::latentDim;

MLMultiArrayPtr arrayOf(const std::vector<float>& values, platform::coreml::Shape shape, std::int64_t count,
                        const std::string& what) {
    if (static_cast<std::int64_t>(values.size()) < count)
        throw PocketTTSError::processingFailed(what + " has " + std::to_string(values.size()) + " values, expected " +
                                               std::to_string(count));
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::float32);
    std::memcpy(array->mutableData<float>(), values.data(), static_cast<std::size_t>(count) * sizeof(float));
    return array;
}

// A draw in [0, 2^24], scaled to [0, 1].
float unitDraw(SeededRNG& rng) {
    constexpr std::uint32_t bound = (1u << 24) + 1;
    return static_cast<float>(rng.next(bound)) * 5.9604645e-8f;  // 2^-24
}

}  // namespace

MLMultiArrayPtr createBosEmbedding(const std::vector<float>& bosEmbedding) {
    return arrayOf(bosEmbedding, {latentDim}, latentDim, "BOS embedding");
}

MLMultiArrayPtr createNaNSequence() {
    auto array = MLMultiArray::make({1, 1, latentDim}, MLMultiArrayDataType::float32);
    const float nan = std::bit_cast<float>(0x7FC00000u);
    std::fill_n(array->mutableData<float>(), latentDim, nan);
    return array;
}

MLMultiArrayPtr createSequenceFromLatent(const std::vector<float>& latent) {
    return arrayOf(latent, {1, 1, latentDim}, latentDim, "latent");
}

MLMultiArrayPtr reshapeToFlat(const MLMultiArrayPtr& array, std::int64_t dim) {
    static const platform::coreml::OutputName name("PocketTTS", "transformer output");
    return arrayOf(readFloatArray(array, dim, name), {1, dim}, dim, "transformer output");
}

std::vector<float> gaussianNoise(SeededRNG& rng, float temperature) {
    const float stddev = std::sqrt(temperature);
    const float tiny = std::bit_cast<float>(0x00000001u);
    const float twoPi = std::bit_cast<float>(0x40C90FDAu);
    std::vector<float> noise(static_cast<std::size_t>(latentDim));
    for (auto& value : noise) {
        const float r1 = unitDraw(rng);
        const float r2 = unitDraw(rng);
        const float u1 = r1 + tiny;
        const float a = std::log(u1) * -2.0f;
        const float b = std::sqrt(a);
        const float c = std::cos(r2 * twoPi);
        value = stddev * (b * c);
    }
    return noise;
}

FlowLMStepResult runFlowLMStep(const MLMultiArrayPtr& sequence, const MLMultiArrayPtr& bosEmb, KVCacheState& state,
                               const MLModel& model, const PocketTtsLayerKeys& layerKeys) {
    validateKVCacheCapacity(kvCachePosition(state), 1);
    if (!layerKeys.transformerOut || !layerKeys.eosLogit)
        throw PocketTTSError::processingFailed("flowlm_step layer keys missing transformer/eos outputs");
    FeatureInputs inputs{{"sequence", sequence}};
    if (!layerKeys.vCacheKeys) inputs["bos_emb"] = bosEmb;
    addCacheInputs(inputs, state, static_cast<int>(layerKeys.cacheKeys.size()));
    auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    auto hidden = outputs->multiArrayValue(*layerKeys.transformerOut);
    if (!hidden) throw PocketTTSError::processingFailed("Missing flowlm_step transformer output");
    auto eos = outputs->multiArrayValue(*layerKeys.eosLogit);
    if (!eos) throw PocketTTSError::processingFailed("Missing flowlm_step EOS logit");
    static const platform::coreml::OutputName eosName("PocketTTS", "flowlm_step EOS logit");
    const float eosLogit = readFloatArray(eos, 1, eosName).front();
    extractCacheOutputs(*outputs, state, layerKeys, "flowlm_step");
    return {std::move(hidden), eosLogit};
}

std::vector<float> flowDecode(const MLMultiArrayPtr& transformerOut, float temperature, const MLModel& model,
                              SeededRNG& rng) {
    const auto noise = gaussianNoise(rng, temperature);
    FeatureInputs inputs{{"transformer_out", reshapeToFlat(transformerOut, PocketTtsConstants::transformerDim)},
                         {"latent_init", arrayOf(noise, {1, latentDim}, latentDim, "noise")}};
    auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    const auto names = outputs->featureNames();
    std::string name = "latent_final";
    if (!names.count(name) && !names.empty()) name = *names.begin();
    auto latent = outputs->multiArrayValue(name);
    if (!latent) throw PocketTTSError::processingFailed("Missing fused flow decoder latent_final output");
    static const platform::coreml::OutputName latentName("PocketTTS", "fused flow decoder latent_final output");
    return readFloatArray(latent, latentDim, latentName);
}

void validateGenerationCompleted(std::int64_t generatedFrameLimit, std::int64_t cachePosition,
                                 std::optional<std::int64_t> eosStep, std::int64_t framesAfterEos) {
    const std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
    const std::int64_t room = std::max<std::int64_t>(0, capacity - cachePosition);
    if (generatedFrameLimit != room) return;  // the frame estimate was the limit
    if (eosStep && *eosStep + framesAfterEos <= generatedFrameLimit) return;
    throw PocketTTSError::processingFailed(
        "PocketTTS generation exhausted the KV cache before completing the text: conditioning ended at position " +
        std::to_string(cachePosition) + ", capacity " + std::to_string(capacity));
}

FrameLoopOutcome runFrameLoop(std::int64_t cachePosition, const std::string& chunkText, std::int64_t framesAfterEos,
                              const FrameLoopHooks& hooks, std::stop_token stop) {
    const std::int64_t capacity = PocketTtsConstants::kvCacheMaxLen;
    FrameLoopOutcome outcome;
    outcome.maxFrames = std::min(std::max<std::int64_t>(0, capacity - cachePosition),
                                 static_cast<std::int64_t>(estimateMaxFrames(chunkText)));
    const std::int64_t framesAfter = framesAfterEos + PocketTtsConstants::extraFramesAfterDetection;
    for (std::int64_t step = 0; step < outcome.maxFrames; ++step) {
        if (stop.stop_requested()) {
            outcome.cancelled = true;
            break;
        }
        const float eosLogit = hooks.step(step);
        if (eosLogit > PocketTtsConstants::eosThreshold && !outcome.eosStep) {  // NaN never counts
            outcome.eosStep = step;
            if (hooks.onEos) hooks.onEos(step);
        }
        if (outcome.eosStep && step >= *outcome.eosStep + framesAfter) break;
        auto latent = hooks.latent();
        AudioFrame frame;
        frame.samples = hooks.decode(latent);
        frame.frameIndex = static_cast<int>(step);
        hooks.deliver(std::move(frame));
        ++outcome.framesDelivered;
        hooks.advance(latent);
    }
    if (stop.stop_requested()) outcome.cancelled = true;
    if (!outcome.cancelled) validateGenerationCompleted(outcome.maxFrames, cachePosition, outcome.eosStep, framesAfter);
    return outcome;
}

FrameLoopOutcome generateIoChunkFrames(KVCacheState& state, const std::vector<float>& bosEmbedding,
                                       const std::string& chunkText, std::int64_t framesAfterEos, float temperature,
                                       const IoFrameModels& models, MimiState& mimiState, SeededRNG& rng,
                                       const std::function<void(AudioFrame)>& deliver, std::stop_token stop,
                                       const std::function<void(std::int64_t eosStep)>& onEos) {
    const std::int64_t start = kvCachePosition(state);
    const auto bosEmb = createBosEmbedding(bosEmbedding);
    MLMultiArrayPtr sequence =
        models.flowLMKeys.vCacheKeys ? createSequenceFromLatent(bosEmbedding) : createNaNSequence();
    MLMultiArrayPtr hidden;
    FrameLoopHooks hooks;
    hooks.step = [&](std::int64_t) {
        auto result = runFlowLMStep(sequence, bosEmb, state, models.flowLMStep, models.flowLMKeys);
        hidden = std::move(result.transformerOut);
        return result.eosLogit;
    };
    hooks.latent = [&] { return flowDecode(hidden, temperature, models.flowDecoder, rng); };
    hooks.decode = [&](const std::vector<float>& latent) {
        return runMimiDecoder(latent, mimiState, models.mimiDecoder, models.mimiKeys);
    };
    hooks.deliver = deliver;
    hooks.onEos = onEos;
    hooks.advance = [&](const std::vector<float>& latent) { sequence = createSequenceFromLatent(latent); };
    return runFrameLoop(start, chunkText, framesAfterEos, hooks, stop);
}

}  // namespace vocalith::PocketTtsSynthesizer
