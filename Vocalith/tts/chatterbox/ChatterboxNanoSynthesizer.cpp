#include "tts/chatterbox/ChatterboxNanoSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <set>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"
#include "tts/chatterbox/ChatterboxNanoConstants.hpp"
#include "tts/chatterbox/ChatterboxSynthesizer.hpp"

namespace vocalith {

namespace nc = ChatterboxNanoConstants;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr float negInf = -std::numeric_limits<float>::infinity();

// The scores of the output vocabulary. Fewer are refused; scores past it are ignored, so every
// drawn token indexes a row of the speech table (which holds at least the output vocabulary).
std::vector<float> readLogits(const MLMultiArrayPtr& array, const char* model) {
    std::vector<float> values = ChatterboxMLSupport::floatBuffer(
        array, model, "logits", {1, 1, platform::coreml::atLeast(nc::outputVocabSize)}, false);
    values.resize(static_cast<std::size_t>(nc::outputVocabSize));
    // Scores that are no number, or no score above minus infinity, would make every draw the
    // first token; minus infinity alone is a masked token.
    bool anyFinite = false;
    for (float x : values) {
        if (std::isnan(x) || x == -negInf)
            throw ChatterboxError::processingFailed(std::string(model) + " logits are not all finite");
        anyFinite = anyFinite || x != negInf;
    }
    if (!anyFinite) throw ChatterboxError::processingFailed(std::string(model) + " logits hold no finite score");
    return values;
}

// Descending, with not-a-number after every number so the sort stays well defined.
bool greaterNumber(float a, float b) { return !std::isnan(a) && (std::isnan(b) || a > b); }

std::vector<float> softmaxWeights(const std::vector<float>& logits, float& sum) {
    float m = negInf;
    for (float x : logits)
        if (x > m) m = x;
    std::vector<float> w(logits.size(), 0.0f);
    sum = 0.0f;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        const float x = logits[i];
        if (x == negInf || std::isnan(x)) continue;
        w[i] = std::exp(x - m);
        sum += w[i];
    }
    return w;
}

MLMultiArrayPtr int32Scalar(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

}  // namespace

std::int64_t ChatterboxNanoSynthesizer::sample(std::vector<float>& logits, const std::vector<std::int64_t>& generated,
                                               float temperature, std::int64_t topK, float topP,
                                               float repetitionPenalty, SplitMix64& rng) {
    const auto vocabSize = static_cast<std::int64_t>(logits.size());
    if (temperature > 0 && temperature != 1.0f) {
        const float inv = 1.0f / temperature;
        for (float& value : logits) value *= inv;
    }
    if (topK >= 1 && topK < vocabSize) {
        std::vector<float> sorted = logits;
        std::sort(sorted.begin(), sorted.end(), greaterNumber);
        const float threshold = sorted[static_cast<std::size_t>(topK - 1)];
        for (float& value : logits)
            if (value < threshold) value = negInf;
    }
    if (topP < 1.0f) {
        float weightSum = 0.0f;
        const std::vector<float> weights = softmaxWeights(logits, weightSum);
        std::vector<std::size_t> order(logits.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t lhs, std::size_t rhs) { return greaterNumber(weights[lhs], weights[rhs]); });
        float running = 0.0f;
        for (std::size_t k = 0; k < order.size(); ++k) {
            running += weights[order[k]] / weightSum;
            if (running >= topP) {
                for (std::size_t j = k + 1; j < order.size(); ++j) logits[order[j]] = negInf;
                break;
            }
        }
    }
    if (repetitionPenalty != 1.0f) {
        for (std::int64_t id : std::set<std::int64_t>(generated.begin(), generated.end())) {
            if (id < 0 || id >= vocabSize) continue;
            float& value = logits[static_cast<std::size_t>(id)];
            if (!std::isfinite(value)) continue;
            value = value < 0 ? value * repetitionPenalty : value / repetitionPenalty;
        }
    }
    float weightSum = 0.0f;
    const std::vector<float> weights = softmaxWeights(logits, weightSum);
    float target = weightSum * rng.nextUniformFloat();
    std::int64_t lastPositive = -1;
    for (std::int64_t i = 0; i < vocabSize; ++i) {
        const float weight = weights[static_cast<std::size_t>(i)];
        if (!(weight > 0)) continue;
        lastPositive = i;
        target -= weight;
        if (target <= 0) return i;
    }
    return lastPositive < 0 ? 0 : lastPositive;
}

MLMultiArrayPtr ChatterboxNanoSynthesizer::buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const {
    const auto& tables = *models_.tables;
    const auto& cond = models_.voice->condEmb;
    auto array = MLMultiArray::make({1, nc::prefillLength, nc::hiddenSize}, MLMultiArrayDataType::float32);
    float* dst = array->mutableData<float>();
    dst = std::copy(cond.values.begin(), cond.values.end(), dst);
    for (std::int64_t id : textIds) dst = std::copy_n(tables.textEmb.row(id), nc::hiddenSize, dst);
    std::copy_n(tables.speechEmb.row(nc::startSpeechToken), nc::hiddenSize, dst);
    return array;
}

void ChatterboxNanoSynthesizer::fillStepEmbeds(MLMultiArray& array, std::int64_t token) const {
    std::copy_n(models_.tables->speechEmb.row(token), nc::hiddenSize, array.mutableData<float>());
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesize(const std::string& text, float temperature,
                                                                        std::int64_t topK, float topP,
                                                                        float repetitionPenalty,
                                                                        std::uint64_t seed) const {
    return synthesizeIds(textIds(text), temperature, topK, topP, repetitionPenalty, seed);
}

std::vector<std::int64_t> ChatterboxNanoSynthesizer::textIds(const std::string& text) const {
    std::vector<std::int64_t> ids = models_.tokenizer->encode(ChatterboxNanoTokenizer::puncNorm(text));
    const auto textCount = static_cast<std::int64_t>(ids.size());
    const std::int64_t condRows = models_.voice->condEmb.rows;
    if (condRows + textCount + 1 > nc::prefillLength) throw ChatterboxError::textTooLong(textCount, nc::prefillLength - 1 - condRows);
    return ids;
}

ChatterboxNanoSynthesizer::Result ChatterboxNanoSynthesizer::synthesizeIds(const std::vector<std::int64_t>& ids,
                                                                           float temperature, std::int64_t topK,
                                                                           float topP, float repetitionPenalty,
                                                                           std::uint64_t seed) const {
    const auto textCount = static_cast<std::int64_t>(ids.size());
    const std::int64_t condRows = models_.voice->condEmb.rows;
    if (condRows + textCount + 1 > nc::prefillLength) throw ChatterboxError::textTooLong(textCount, nc::prefillLength - 1 - condRows);
    const std::int64_t prefillLen = condRows + textCount + 1;
    // Each id picks a row of the text table.
    for (const std::int64_t id : ids) {
        if (id < 0 || id >= models_.tables->textEmb.rows)
            throw ChatterboxError::processingFailed("text token id " + std::to_string(id) + " is outside the " +
                                                    std::to_string(models_.tables->textEmb.rows) + " rows of the text table");
    }

    Result result;
    const MLDictionaryFeatureProvider prefillInput(std::map<std::string, MLMultiArrayPtr>{
        {"inputs_embeds", buildPrefillEmbeds(ids)}, {"input_len", int32Scalar(prefillLen)}});
    auto start = std::chrono::steady_clock::now();
    const auto prefillOut = models_.prefill->prediction(prefillInput);
    const auto logitsArray = prefillOut->multiArrayValue("logits");
    const auto kvK = prefillOut->multiArrayValue("kv_k");
    const auto kvV = prefillOut->multiArrayValue("kv_v");
    if (!logitsArray || !kvK || !kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    result.prefillSeconds = ChatterboxMLSupport::secondsSince(start);

    const auto state = models_.decode->makeState();
    ChatterboxMLSupport::seedState(*state, kvK, kvV, static_cast<int>(nc::layerCount),
                                   nc::kvHeads * nc::maxContext * nc::headDim);

    start = std::chrono::steady_clock::now();
    std::vector<float> logits = readLogits(logitsArray, "prefill");
    SplitMix64 rng(seed);
    std::vector<std::int64_t> sampled;
    std::vector<std::int32_t> speechTokens;
    auto stepEmbeds = MLMultiArray::make({1, 1, nc::hiddenSize}, MLMultiArrayDataType::float32);
    auto curLen = int32Scalar(0);
    const MLDictionaryFeatureProvider decodeInput(
        std::map<std::string, MLMultiArrayPtr>{{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    const std::int64_t stepLimit = std::min(nc::maxContext - prefillLen - 1, nc::maxNewTokens);
    const std::int64_t budget =
        generationBudget(models_.capacity, static_cast<std::int64_t>(models_.voice->promptTokens.size()));
    const std::vector<std::int64_t> startHistory{nc::startSpeechToken};

    for (std::int64_t step = 1; step <= stepLimit; ++step) {
        const std::int64_t token = sample(logits, sampled.empty() ? startHistory : sampled, temperature, topK, topP,
                                          repetitionPenalty, rng);
        sampled.push_back(token);
        result.sampledTokenCount = step;
        if (token == nc::stopSpeechToken) break;
        if (token < nc::speechVocabSize) speechTokens.push_back(static_cast<std::int32_t>(token));
        if (static_cast<std::int64_t>(speechTokens.size()) > budget) {
            throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()), budget);
        }
        fillStepEmbeds(*stepEmbeds, token);
        curLen->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(prefillLen + step - 1);
        const auto out = models_.decode->prediction(decodeInput, *state);
        const auto stepLogits = out->multiArrayValue("logits");
        if (!stepLogits) throw ChatterboxError::processingFailed("decode outputs missing");
        logits = readLogits(stepLogits, "decode");
    }
    result.decodeSeconds = ChatterboxMLSupport::secondsSince(start);

    if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    speechTokens.insert(speechTokens.end(), nc::silenceTokenCount, static_cast<std::int32_t>(nc::silenceToken));
    result.speechTokenCount = static_cast<std::int64_t>(speechTokens.size());

    start = std::chrono::steady_clock::now();
    const auto mel = runFlow(speechTokens, rng);
    result.flowSeconds = ChatterboxMLSupport::secondsSince(start);
    start = std::chrono::steady_clock::now();
    result.samples = runVocoder(mel, 2 * result.speechTokenCount, rng);
    result.vocoderSeconds = ChatterboxMLSupport::secondsSince(start);
    return result;
}

MLMultiArrayPtr ChatterboxNanoSynthesizer::runFlow(const std::vector<std::int32_t>& speechTokens,
                                                   SplitMix64& rng) const {
    const auto& voice = *models_.voice;
    const std::int64_t tokenBucket = flowTokenBucket(models_.capacity);
    const std::int64_t melBucket = melFrameBucket(models_.capacity);
    const auto promptCount = static_cast<std::int64_t>(voice.promptTokens.size());
    // <= tokenBucket: the budget leaves room
    const std::int64_t tokenCount = promptCount + static_cast<std::int64_t>(speechTokens.size());

    auto tokens = MLMultiArray::make({1, tokenBucket}, MLMultiArrayDataType::int32);
    auto* tok = tokens->mutableData<std::int32_t>();
    std::copy(speechTokens.begin(), speechTokens.end(), std::copy(voice.promptTokens.begin(), voice.promptTokens.end(), tok));
    auto promptFeat = MLMultiArray::make({1, melBucket, nc::melChannels}, MLMultiArrayDataType::float32);
    std::copy(voice.promptFeat.values.begin(), voice.promptFeat.values.end(), promptFeat->mutableData<float>());
    auto embedding = MLMultiArray::make({1, 192}, MLMultiArrayDataType::float32);
    std::copy(voice.embedding.begin(), voice.embedding.end(), embedding->mutableData<float>());
    auto noise = MLMultiArray::make({1, nc::melChannels, melBucket}, MLMultiArrayDataType::float32);
    float* zData = noise->mutableData<float>();
    for (std::int64_t ch = 0; ch < nc::melChannels; ++ch)
        for (std::int64_t frame = 0; frame < 2 * tokenCount; ++frame) zData[ch * melBucket + frame] = rng.nextGaussian();

    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"tokens", tokens}, {"token_len", int32Scalar(tokenCount)}, {"prompt_len", int32Scalar(promptCount)},
        {"prompt_feat", promptFeat}, {"embedding", embedding}, {"z", noise}});
    const auto out = models_.flow->prediction(input);
    auto mel = out->multiArrayValue("mel");
    if (!mel) throw ChatterboxError::processingFailed("flow output missing");
    return mel;
}

std::vector<float> ChatterboxNanoSynthesizer::runVocoder(const MLMultiArrayPtr& mel, std::int64_t melFrames,
                                                         SplitMix64& rng) const {
    const std::int64_t melBucket = melFrameBucket(models_.capacity);
    const auto promptCount = static_cast<std::int64_t>(models_.voice->promptTokens.size());
    // Read as 80 bands of melBucket frames.
    const std::vector<float> flowMel = ChatterboxMLSupport::floatBuffer(mel, "flow", "mel", {1, nc::melChannels, melBucket});
    auto vocMel = MLMultiArray::make({1, nc::melChannels, melBucket}, MLMultiArrayDataType::float32);
    float* dst = vocMel->mutableData<float>();
    for (std::int64_t ch = 0; ch < nc::melChannels; ++ch)
        std::copy_n(flowMel.data() + ch * melBucket + 2 * promptCount, melFrames, dst + ch * melBucket);
    auto phase = MLMultiArray::make({1, nc::hiftHarmonics, 1}, MLMultiArrayDataType::float32);
    float* ph = phase->mutableData<float>();
    ph[0] = 0.0f;
    for (std::int64_t harmonic = 1; harmonic < nc::hiftHarmonics; ++harmonic) {
        const float uniform = rng.nextUniformFloat();
        ph[harmonic] = (uniform + uniform) * ChatterboxMLSupport::piBelow - ChatterboxMLSupport::piBelow;
    }
    const std::int64_t noiseLength = vocoderNoiseLength(models_.capacity);
    auto noise = MLMultiArray::make({1, nc::hiftHarmonics, noiseLength}, MLMultiArrayDataType::float32);
    float* nz = noise->mutableData<float>();
    for (std::int64_t i = 0; i < nc::hiftHarmonics * noiseLength; ++i) nz[i] = rng.nextGaussian();

    const MLDictionaryFeatureProvider input(
        std::map<std::string, MLMultiArrayPtr>{{"mel", vocMel}, {"phase_vec", phase}, {"noise", noise}});
    const auto out = models_.vocoder->prediction(input);
    const auto audio = out->multiArrayValue("audio");
    if (!audio) throw ChatterboxError::processingFailed("vocoder output missing");
    std::vector<float> samples = ChatterboxMLSupport::floatBuffer(audio, "vocoder", "audio", {1, platform::coreml::anyDim});
    ChatterboxSynthesizer::finishAudio(samples, static_cast<int>(melFrames));
    return samples;
}

}  // namespace vocalith
