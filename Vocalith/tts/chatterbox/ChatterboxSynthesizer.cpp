#include "tts/chatterbox/ChatterboxSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <numeric>
#include <set>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/StringUtils.hpp"
#include "tts/chatterbox/ChatterboxAlignmentAnalyzer.hpp"
#include "tts/chatterbox/ChatterboxConstants.hpp"
#include "tts/chatterbox/ChatterboxError.hpp"
#include "tts/chatterbox/ChatterboxMLSupport.hpp"

namespace vocalith {

namespace cb = ChatterboxConstants;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

// Conditioned and unconditioned scores of the output vocabulary. Scores that are no number (or
// infinite, which guidance turns into no number) would make every draw the first token.
std::vector<float> readGuidedLogits(const MLMultiArrayPtr& array, const platform::coreml::OutputName& name) {
    return ChatterboxMLSupport::floatBuffer(array, name, {2, 1, cb::outputVocabSize});
}

const platform::coreml::OutputName prefillLogits("prefill", "logits"), decodeLogits("decode", "logits"),
    decodeAlign("decode", "align_attn");

}  // namespace

MLMultiArrayPtr ChatterboxSynthesizer::buildPrefillEmbeds(const std::vector<std::int64_t>& textIds) const {
    const auto& tables = *models_.tables;
    const auto& cond = models_.voice->condEmb;
    auto array = MLMultiArray::make({2, cb::prefillLength, cb::hiddenSize}, MLMultiArrayDataType::float32);
    float* data = array->mutableData<float>();
    const auto rowAt = [&](int batch, std::int64_t row) {
        return data + (static_cast<std::int64_t>(batch) * cb::prefillLength + row) * cb::hiddenSize;
    };
    const std::int64_t condRows = cond.rows;
    const std::int64_t textCount = static_cast<std::int64_t>(textIds.size());
    for (int batch = 0; batch < 2; ++batch) {
        for (std::int64_t row = 0; row < condRows; ++row) std::copy_n(cond.row(row), cb::hiddenSize, rowAt(batch, row));
        for (std::int64_t j = 0; j < textCount; ++j) {
            float* dst = rowAt(batch, condRows + j);
            const float* pos = tables.textPos.row(j);
            if (batch == 0) {
                const float* emb = tables.textEmb.row(textIds[static_cast<std::size_t>(j)]);
                for (int i = 0; i < cb::hiddenSize; ++i) dst[i] = emb[i] + pos[i];
            } else {
                std::copy_n(pos, cb::hiddenSize, dst);
            }
        }
        const float* speech = tables.speechEmb.row(cb::startSpeechToken);
        const float* speechPos = tables.speechPos.row(0);
        for (std::int64_t row = condRows + textCount; row < condRows + textCount + 2; ++row) {
            float* dst = rowAt(batch, row);
            for (int i = 0; i < cb::hiddenSize; ++i) dst[i] = speech[i] + speechPos[i];
        }
    }
    return array;
}

std::vector<std::vector<float>> ChatterboxSynthesizer::prefillAlignRows(const std::vector<float>& align,
                                                                         int contextLen) {
    std::vector<std::vector<float>> rows(2, std::vector<float>(static_cast<std::size_t>(contextLen)));
    for (int row = 0; row < 2; ++row) {
        for (int k = 0; k < contextLen; ++k) {
            float sum = 0.0f;
            for (int head = 0; head < 3; ++head) sum += align[static_cast<std::size_t>(head * 2048 + row * 1024 + k)];
            rows[static_cast<std::size_t>(row)][static_cast<std::size_t>(k)] = sum / 3.0f;
        }
    }
    return rows;
}

std::vector<float> ChatterboxSynthesizer::decodeAlignRow(const std::vector<float>& align, int contextLen) {
    std::vector<float> row(static_cast<std::size_t>(contextLen));
    for (int k = 0; k < contextLen; ++k) {
        const auto i = static_cast<std::size_t>(k);
        row[i] = (align[i] + align[1024 + i] + align[2048 + i]) / 3.0f;
    }
    return row;
}

void ChatterboxSynthesizer::fillStepEmbeds(MLMultiArray& array, int token, int step) const {
    const auto& tables = *models_.tables;
    float* data = array.mutableData<float>();
    const float* emb = tables.speechEmb.row(token);
    const float* pos = tables.speechPos.row(step + 1);
    for (int i = 0; i < cb::hiddenSize; ++i) {
        data[i] = emb[i] + pos[i];
        data[cb::hiddenSize + i] = data[i];
    }
}

int ChatterboxSynthesizer::sample(std::vector<float>& logits, const std::vector<int>& generated, float temperature,
                                  float repetitionPenalty, float minP, float topP, SplitMix64& rng) {
    if (repetitionPenalty != 1.0f) {
        for (int id : std::set<int>(generated.begin(), generated.end())) {
            if (id < 0 || static_cast<std::size_t>(id) >= logits.size()) continue;
            float& value = logits[static_cast<std::size_t>(id)];
            value = value < 0 ? value * repetitionPenalty : value / repetitionPenalty;
        }
    }
    if (temperature != 1.0f && !logits.empty()) {
        const float safeTemperature = temperature <= 1e-6f ? 1e-6f : temperature;
        const float inv = 1.0f / safeTemperature;
        for (float& value : logits) value *= inv;
    }
    float maxValue = -std::numeric_limits<float>::infinity();
    for (float value : logits) maxValue = std::max(maxValue, value);
    std::vector<float> probs(logits.size());
    float sum = 0.0f;
    for (std::size_t i = 0; i < logits.size(); ++i) {
        probs[i] = std::exp(logits[i] - maxValue);
        sum += probs[i];
    }
    for (float& value : probs) value /= sum;
    if (minP > 0) {
        float pmax = 0.0f;
        for (float value : probs) pmax = std::max(pmax, value);
        const float cut = pmax * minP;
        float kept = 0.0f;
        for (float& value : probs) {
            if (value < cut) value = 0.0f;
            kept += value;
        }
        for (float& value : probs) value /= kept;
    }
    if (topP < 1.0f) {
        std::vector<std::size_t> order(probs.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&](std::size_t lhs, std::size_t rhs) { return probs[lhs] > probs[rhs]; });
        float running = 0.0f;
        std::size_t keep = order.size();
        for (std::size_t rank = 0; rank < order.size(); ++rank) {
            running += probs[order[rank]];
            if (running >= topP) {
                keep = rank + 1;
                break;
            }
        }
        for (std::size_t rank = keep; rank < order.size(); ++rank) probs[order[rank]] = 0.0f;
        float kept = 0.0f;
        for (float value : probs) kept += value;
        for (float& value : probs) value /= kept;
    }
    float draw = rng.nextUniformFloat();
    int lastPositive = -1;
    for (std::size_t i = 0; i < probs.size(); ++i) {
        if (probs[i] > 0) {
            lastPositive = static_cast<int>(i);
            draw -= probs[i];
            if (draw <= 0) return static_cast<int>(i);
        }
    }
    return lastPositive < 0 ? 0 : lastPositive;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesize(const std::string& text, const std::string& language,
                                                                float cfgWeight, float temperature,
                                                                float repetitionPenalty, float minP, float topP,
                                                                std::uint64_t seed) const {
    return synthesizeIds(textIds(text, language), cfgWeight, temperature, repetitionPenalty, minP, topP, seed);
}

std::vector<std::int64_t> ChatterboxSynthesizer::textIds(const std::string& text, const std::string& language) const {
    const std::string code = StringUtils::lowercased(language);
    if (!cb::isSupportedLanguage(code)) throw ChatterboxError::unsupportedLanguage(code);

    std::vector<std::int64_t> ids = models_.tokenizer->encode(ChatterboxTokenizer::puncNorm(text), code);
    ids.insert(ids.begin(), cb::startTextToken);
    ids.push_back(cb::stopTextToken);
    const auto t = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = models_.voice->condEmb.rows;
    if (c + t + 2 > cb::prefillLength) throw ChatterboxError::textTooLong(t, cb::prefillLength - 2 - c);
    return ids;
}

int ChatterboxSynthesizer::checkedContextLength(const std::vector<std::int64_t>& ids) const {
    const auto t = static_cast<std::int64_t>(ids.size());
    const std::int64_t c = models_.voice->condEmb.rows;
    if (c + t + 2 > cb::prefillLength) throw ChatterboxError::textTooLong(t, cb::prefillLength - 2 - c);
    // Each id picks a row of the text table.
    for (const std::int64_t id : ids) {
        if (id < 0 || id >= models_.tables->textEmb.rows)
            throw ChatterboxError::processingFailed("text token id " + std::to_string(id) + " is outside the " +
                                                    std::to_string(models_.tables->textEmb.rows) + " rows of the text table");
    }
    return static_cast<int>(c + t + 2);
}

ChatterboxSynthesizer::Prefilled ChatterboxSynthesizer::runPrefill(const std::vector<std::int64_t>& ids, int m,
                                                                   Result& result) const {
    auto inputLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    inputLen->mutableData<std::int32_t>()[0] = m;
    const MLDictionaryFeatureProvider prefillInput(
        std::map<std::string, MLMultiArrayPtr>{{"inputs_embeds", buildPrefillEmbeds(ids)}, {"input_len", inputLen}});
    const auto start = std::chrono::steady_clock::now();
    const auto prefillOut = models_.prefill->prediction(prefillInput);
    const auto logitsArray = prefillOut->multiArrayValue("logits");
    const auto alignArray = prefillOut->multiArrayValue("align_attn");
    Prefilled p;
    p.kvK = prefillOut->multiArrayValue("kv_k");
    p.kvV = prefillOut->multiArrayValue("kv_v");
    if (!logitsArray || !alignArray || !p.kvK || !p.kvV) throw ChatterboxError::processingFailed("prefill outputs missing");
    p.logits = readGuidedLogits(logitsArray, prefillLogits);
    p.alignRows = prefillAlignRows(ChatterboxMLSupport::floatBuffer(alignArray, "prefill", "align_attn", {3, 2, 1024}), m);
    result.prefillSeconds = ChatterboxMLSupport::secondsSince(start);
    return p;
}

// Guided sampling step by step on the decode model's state until the stop token or the budget;
// the alignment watch may end the speech early.
std::vector<int> ChatterboxSynthesizer::decodeSpeechTokens(Prefilled prefilled, int m, std::int64_t t,
                                                           const Sampling& sampling, SplitMix64& rng,
                                                           Result& result) const {
    const std::int64_t c = models_.voice->condEmb.rows;
    const auto state = models_.decode->makeState();
    ChatterboxMLSupport::seedState(*state, prefilled.kvK, prefilled.kvV, cb::layerCount,
                                   std::int64_t{2} * cb::kvHeads * cb::maxContext * cb::headDim);
    const auto start = std::chrono::steady_clock::now();

    ChatterboxAlignmentAnalyzer analyzer(static_cast<int>(c), static_cast<int>(c + t), cb::stopSpeechToken);
    std::vector<int> generated{cb::startSpeechToken};
    std::vector<int> speechTokens;
    auto stepEmbeds = MLMultiArray::make({2, 1, cb::hiddenSize}, MLMultiArrayDataType::float32);
    auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    const MLDictionaryFeatureProvider decodeInput(
        std::map<std::string, MLMultiArrayPtr>{{"inputs_embeds", stepEmbeds}, {"cur_len", curLen}});
    const int maxTokens = std::min(cb::maxContext - m - 1, cb::maxNewTokens);

    std::vector<float>& logits = prefilled.logits;
    std::vector<std::vector<float>>& alignRows = prefilled.alignRows;
    std::vector<float> guided(cb::outputVocabSize);
    for (int k = 0;; ++k) {
        for (int i = 0; i < cb::outputVocabSize; ++i) {
            const float cond = logits[static_cast<std::size_t>(i)];
            const float uncond = logits[static_cast<std::size_t>(cb::outputVocabSize + i)];
            guided[static_cast<std::size_t>(i)] = cond + sampling.cfgWeight * (cond - uncond);
        }
        analyzer.step(guided, alignRows, generated.back());
        const int token = sample(guided, generated, sampling.temperature, sampling.repetitionPenalty, sampling.minP,
                                 sampling.topP, rng);
        generated.push_back(token);
        ++result.sampledTokenCount;
        if (token == cb::stopSpeechToken) break;
        if (token < cb::speechVocabSize) speechTokens.push_back(token);

        fillStepEmbeds(*stepEmbeds, token, k);
        curLen->mutableData<std::int32_t>()[0] = m + k;
        const auto out = models_.decode->prediction(decodeInput, *state);
        const auto stepLogits = out->multiArrayValue("logits");
        const auto stepAlign = out->multiArrayValue("align_attn");
        if (!stepLogits || !stepAlign) throw ChatterboxError::processingFailed("decode outputs missing");
        logits = readGuidedLogits(stepLogits, decodeLogits);
        alignRows = {decodeAlignRow(ChatterboxMLSupport::floatBuffer(stepAlign, decodeAlign, {3, 1, 1024}),
                                    m + k + 1)};
        if (k + 1 == maxTokens) break;
    }
    result.decodeSeconds = ChatterboxMLSupport::secondsSince(start);
    return speechTokens;
}

ChatterboxSynthesizer::Result ChatterboxSynthesizer::synthesizeIds(const std::vector<std::int64_t>& ids,
                                                                   float cfgWeight, float temperature,
                                                                   float repetitionPenalty, float minP, float topP,
                                                                   std::uint64_t seed) const {
    const int m = checkedContextLength(ids);
    Result result;
    Prefilled prefilled = runPrefill(ids, m, result);
    SplitMix64 rng(seed);
    const std::vector<int> speechTokens =
        decodeSpeechTokens(std::move(prefilled), m, static_cast<std::int64_t>(ids.size()),
                           {cfgWeight, temperature, repetitionPenalty, minP, topP}, rng, result);

    if (speechTokens.empty()) throw ChatterboxError::processingFailed("no speech tokens generated");
    const auto promptCount = static_cast<std::int64_t>(models_.voice->promptTokens.size());
    if (promptCount + static_cast<std::int64_t>(speechTokens.size()) > cb::flowTokenBucket) {
        throw ChatterboxError::generationTooLong(static_cast<std::int64_t>(speechTokens.size()),
                                                 cb::flowTokenBucket - promptCount);
    }

    auto start = std::chrono::steady_clock::now();
    const auto mel = runFlow(speechTokens, rng);
    result.flowSeconds = ChatterboxMLSupport::secondsSince(start);
    start = std::chrono::steady_clock::now();
    result.samples = runVocoder(mel, 2 * static_cast<int>(speechTokens.size()), rng);
    result.vocoderSeconds = ChatterboxMLSupport::secondsSince(start);
    result.speechTokenCount = static_cast<int>(speechTokens.size());
    return result;
}

}  // namespace vocalith
