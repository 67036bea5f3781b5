#include "tts/neutts/NeuTtsSynthesizer.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

#include "coreml/CheckedValues.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLState.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/FileContents.hpp"
#include "tts/SplitMix64.hpp"
#include "tts/neutts/NeuTtsBpeTokenizer.hpp"
#include "tts/neutts/NeuTtsConstants.hpp"
#include "tts/neutts/NeuTtsPrompt.hpp"
#include "tavro/JsonFields.hpp"

namespace vocalith {

namespace cm = platform::coreml;
using cm::MLMultiArray;
using cm::MLMultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A prefill cache through the checked reader, read in place.
cm::HalfValues cacheValues(const cm::MLMultiArrayPtr& array, const char* name) {
    try {
        return cm::HalfValues(cm::ModelOutput(array, "prefill", name));
    } catch (const cm::ModelOutputError& e) {
        throw NeuTtsSynthesisError::missingOutput(e.what());
    }
}

// Layer `layer` of a cache into one state buffer of `layerSize` elements; the caller has checked the
// cache holds it.
void copyLayer(const cm::HalfValues& cache, std::int64_t layer, std::int64_t layerSize, MLMultiArray& target) {
    const std::int64_t first = layer * layerSize;
    if (target.dataType() == MLMultiArrayDataType::float16 && target.isContiguous()) {
        cache.copyHalves(first, layerSize, target.mutableData<std::uint16_t>());
    } else {
        // Padded or otherwise strided memory: element by element through the strides.
        for (std::int64_t i = 0; i < layerSize; ++i) target.setValue(i, cache.value(first + i));
    }
}

}  // namespace

std::vector<float> NeuTtsSynthesizer::floatBuffer(const cm::MLMultiArrayPtr& array, const std::string& model,
                                                  const std::string& output, std::initializer_list<cm::DimRule> rules,
                                                  cm::Finite finite) {
    return floatBuffer(array, cm::OutputName(model, output), rules, finite);
}

std::vector<float> NeuTtsSynthesizer::floatBuffer(const cm::MLMultiArrayPtr& array, const cm::OutputName& name,
                                                  std::initializer_list<cm::DimRule> rules, cm::Finite finite) {
    try {
        const cm::ModelOutput checked(array, name);
        std::vector<float> values =
            (rules.size() == 0 ? checked.values<float>(finite) : checked.values<float>(rules, finite)).dense();
        // NaN and minus infinity are scores nothing is drawn from; plus infinity would win every
        // draw of its slots and leave the weights undefined.
        for (float v : values)
            if (v == std::numeric_limits<float>::infinity())
                throw checked.refusal("no value of plus infinity");
        return values;
    } catch (const cm::ModelOutputError& e) {
        throw SynthesisError::missingOutput(e.what());
    }
}

void NeuTtsSynthesizer::seedState(cm::MLState& state, const cm::MLMultiArrayPtr& kvK, const cm::MLMultiArrayPtr& kvV) {
    const auto keys = cacheValues(kvK, "kv_k");
    const auto values = cacheValues(kvV, "kv_v");
    const std::pair<const char*, const cm::HalfValues*> caches[] = {{"kv_k", &keys}, {"kv_v", &values}};
    for (int layer = 0; layer < NeuTtsConstants::layerCount; ++layer) {
        for (const auto& entry : caches) {
            // Plain references, not a structured binding: clang before 16 cannot capture those.
            const char* const name = entry.first;
            const cm::HalfValues* const cache = entry.second;
            state.withMultiArray(std::string(name) + "_" + std::to_string(layer), [&](MLMultiArray& buffer) {
                // Read only as much as the cache really holds: a smaller one would be read past its end.
                const std::int64_t layerSize = buffer.count();
                if (cache->count() != layerSize * NeuTtsConstants::layerCount)
                    throw SynthesisError::missingOutput(std::string(name) + " holds " + std::to_string(cache->count()) +
                                                        " values, not " + std::to_string(NeuTtsConstants::layerCount) +
                                                        " x " + std::to_string(layerSize));
                if (buffer.mutableDataPointer() == nullptr || layerSize == 0) return;
                copyLayer(*cache, layer, layerSize, buffer);
            });
        }
    }
}

std::optional<std::int64_t> NeuTtsSynthesizer::sampleTopK(std::span<const float> logits, int topK, float temperature,
                                                          std::optional<std::int64_t> excluding, SplitMix64& rng) {
    const auto vocabSize = static_cast<std::int64_t>(logits.size());
    const bool excludes = excluding && *excluding >= 0 && *excluding < vocabSize;
    const std::int64_t candidates = vocabSize - (excludes ? 1 : 0);
    const std::size_t slots = static_cast<std::size_t>(topK <= 0 ? candidates : std::min<std::int64_t>(topK, candidates));
    if (slots == 0) return std::nullopt;

    std::vector<float> value;
    std::vector<std::int64_t> token;
    if (static_cast<std::int64_t>(slots) >= candidates) {
        // Room for every candidate: each one that enters takes the next empty slot, so the slots
        // end up in index order. Filled directly, without rescanning the slots per logit.
        for (std::int64_t i = 0; i < vocabSize; ++i) {
            const float logit = logits[static_cast<std::size_t>(i)];
            if ((excludes && i == *excluding) || !(logit > -std::numeric_limits<float>::infinity())) continue;
            value.push_back(logit);
            token.push_back(i);
        }
    } else {
        value.assign(slots, -std::numeric_limits<float>::infinity());
        token.assign(slots, -1);
        std::size_t minSlot = 0;
        for (std::int64_t i = 0; i < vocabSize; ++i) {
            if (excludes && i == *excluding) continue;
            const float logit = logits[static_cast<std::size_t>(i)];
            if (!(logit > value[minSlot])) continue;  // NaN never enters
            value[minSlot] = logit;
            token[minSlot] = i;
            minSlot = 0;
            for (std::size_t j = 1; j < slots; ++j) {
                if (value[j] < value[minSlot]) minSlot = j;
            }
        }
        // Slots no logit entered hold no token and must never be returned.
        std::size_t kept = 0;
        for (std::size_t j = 0; j < slots; ++j) {
            if (token[j] < 0) continue;
            value[kept] = value[j];
            token[kept] = token[j];
            ++kept;
        }
        value.resize(kept);
        token.resize(kept);
    }
    const std::size_t filled = token.size();
    if (filled == 0) return std::nullopt;

    float max = value[0];
    for (std::size_t j = 1; j < filled; ++j) max = std::max(max, value[j]);
    const float safeTemperature = temperature <= 1e-6f ? 1e-6f : temperature;
    const float inverse = 1.0f / safeTemperature;
    std::vector<float> weight(filled);
    float sum = 0;
    for (std::size_t j = 0; j < filled; ++j) {
        weight[j] = std::exp((value[j] - max) * inverse);
        sum += weight[j];
    }
    if (!(sum > 0)) return token[0];
    for (auto& share : weight) share /= sum;
    float draw = rng.nextUniformFloat();
    for (std::size_t j = 0; j < filled; ++j) {
        draw -= weight[j];
        if (draw <= 0) return token[j];
    }
    return token[filled - 1];
}

std::vector<float> NeuTtsSynthesizer::decodeCodes(const std::vector<std::int64_t>& codes) const {
    const std::size_t codeCount = std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecCodes);
    auto input = MLMultiArray::make({1, static_cast<std::int64_t>(codeCount)}, MLMultiArrayDataType::int32);
    auto* data = input->mutableData<std::int32_t>();
    for (std::size_t i = 0; i < codeCount; ++i) data[i] = static_cast<std::int32_t>(codes[i]);
    const auto output = models_.codec->prediction(cm::MLDictionaryFeatureProvider({{"codes", input}}));
    const auto audio = output->multiArrayValue("audio");
    if (!audio) throw SynthesisError::missingOutput("audio");
    auto samples = floatBuffer(audio, "codec", "audio", {1, cm::anyDim}, cm::Finite::required);
    // Samples far past full scale are the model's failure, not sound for the caller.
    try {
        cm::requireAudio(samples, "codec", "audio");
    } catch (const cm::ModelOutputError& e) {
        throw SynthesisError::missingOutput(e.what());
    }
    return samples;
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesize(const std::string& text, const std::string& speaker,
                                                        const std::string& emotion, float temperature, int topK,
                                                        std::uint64_t seed) const {
    return synthesizeIds(promptIds(text, speaker, emotion), temperature, topK, seed);
}

std::vector<std::int64_t> NeuTtsSynthesizer::promptIds(const std::string& text, const std::string& speaker,
                                                       const std::string& emotion) const {
    const auto& speakers = NeuTtsConstants::speakers;
    if (std::find(speakers.begin(), speakers.end(), speaker) == speakers.end())
        throw NeuTtsPrompt::PromptError::unknownSpeaker(speaker);
    using Reference = NeuTtsPrompt::SpeakerReference;
    const auto file = NeuTtsModels::speakerFile(models_.repoDir, speaker);
    const std::string name = file.filename().string();
    Reference reference;
    try {
        reference = Reference::decode(readFileContents(file));
    } catch (const tavro::JsonFileError& e) {
        throw Reference::DecodingError(name + ": " + e.what());
    } catch (const Reference::DecodingError& e) {
        throw Reference::DecodingError(name + ": " + e.what());
    }
    return NeuTtsPrompt::buildIds(*models_.tokenizer, text, reference, emotion);
}

NeuTtsSynthesizer::Result NeuTtsSynthesizer::synthesizeIds(const std::vector<std::int64_t>& ids, float temperature,
                                                           int topK, std::uint64_t seed) const {
    if (ids.size() > static_cast<std::size_t>(NeuTtsConstants::prefillLength))
        throw NeuTtsPrompt::PromptError::promptTooLong(static_cast<long long>(ids.size()), NeuTtsConstants::prefillLength);
    const NeuTtsBpeTokenizer& tokenizer = *models_.tokenizer;
    const auto n = static_cast<std::int64_t>(ids.size());
    const std::int64_t endId = NeuTtsPrompt::special(tokenizer, NeuTtsPrompt::speechGenerationEnd);

    Result result;
    const auto prefillStart = Clock::now();
    auto inputIds = MLMultiArray::make({1, NeuTtsConstants::prefillLength}, MLMultiArrayDataType::int32);
    std::int32_t* idData = inputIds->mutableData<std::int32_t>();
    for (std::int64_t i = 0; i < n; ++i) {
        // Ids come from tokenizer.json: one past the model's 32-bit input would be another token.
        const std::int64_t id = ids[static_cast<std::size_t>(i)];
        if (id < 0 || id > std::numeric_limits<std::int32_t>::max())
            throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(
                "token id " + std::to_string(id) + " does not fit the model's 32-bit input");
        idData[i] = static_cast<std::int32_t>(id);
    }
    auto inputLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    inputLen->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(n);
    const auto prefillOut =
        models_.prefill->prediction(cm::MLDictionaryFeatureProvider({{"input_ids", inputIds}, {"input_len", inputLen}}));
    const auto logitsLast = prefillOut->multiArrayValue("logits_last");
    const auto kvK = prefillOut->multiArrayValue("kv_k");
    const auto kvV = prefillOut->multiArrayValue("kv_v");
    if (!logitsLast || !kvK || !kvV) throw SynthesisError::missingOutput("logits_last/kv_k/kv_v");
    result.prefillSeconds = secondsSince(prefillStart);

    const auto state = models_.decode->makeState();
    seedState(*state, kvK, kvV);

    const auto decodeStart = Clock::now();
    SplitMix64 rng(seed);
    std::vector<float> logits = floatBuffer(logitsLast, "prefill", "logits_last", {1, cm::anyDim});
    const auto vocabulary = static_cast<std::int64_t>(logits.size());
    auto stepId = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    auto curLen = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    std::vector<std::int64_t> generated;
    for (std::int64_t pos = n;; ++pos) {
        std::optional<std::int64_t> excluded;
        if (generated.size() < static_cast<std::size_t>(NeuTtsConstants::minNewTokens)) excluded = endId;
        const auto token = sampleTopK(logits, topK, temperature, excluded, rng);
        if (!token) throw SynthesisError::noCandidateToken();
        generated.push_back(*token);
        if (*token == endId) break;
        stepId->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(*token);
        curLen->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(pos);
        const auto out = models_.decode->prediction(
            cm::MLDictionaryFeatureProvider({{"input_ids", stepId}, {"cur_len", curLen}}), *state);
        const auto stepLogits = out->multiArrayValue("logits");
        if (!stepLogits) throw SynthesisError::missingOutput("logits");
        // Scores of another vocabulary would let a draw name a token the model does not have.
        static const cm::OutputName stepLogitsName("decode", "logits");
        logits = floatBuffer(stepLogits, stepLogitsName, {1, vocabulary});
        if (pos == NeuTtsConstants::maxContext - 2) break;  // the cache is full; these logits are not used
    }
    result.decodeSeconds = secondsSince(decodeStart);
    result.sampledTokenCount = static_cast<int>(generated.size());

    const std::vector<std::int64_t> codes = NeuTtsPrompt::extractCodes(tokenizer, generated);
    if (codes.empty()) throw SynthesisError::noSpeechGenerated();
    const auto codecStart = Clock::now();
    result.samples = decodeCodes(codes);
    result.codecSeconds = secondsSince(codecStart);
    result.codeCount = static_cast<int>(std::min<std::size_t>(codes.size(), NeuTtsConstants::maxCodecCodes));
    result.droppedCodeCount = static_cast<int>(codes.size()) - result.codeCount;
    return result;
}

}  // namespace vocalith
