#include "recognizers/CoherePipeline.hpp"

#include "coreml/ModelOutput.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <cmath>
#include <system_error>

#include "asr/Tokenizer.hpp"
#include "coreml/CheckedValues.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "models/JsonFileRefusal.hpp"
#include "models/RecognitionModelNames.hpp"
#include "models/TextUtils.hpp"
#include "recognizers/CohereAsrError.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "recognizers/TokenStreamMerge.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/FileContents.hpp"
#include "tavro/VocabularyFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
namespace cohereCfg = CohereAsrConfig;

namespace {
const AppLogger& pipelineLogger() {
    static const AppLogger log("CoherePipeline");
    return log;
}

constexpr int melFrames = 3500;
constexpr int encoderFrames = 438;
constexpr int promptLength = 10;
constexpr float blocked = -10000.0f;

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void fillBlocked(MLMultiArray& mask, std::int64_t from, std::int64_t to) {
    if (from >= to) return;
    switch (mask.dataType()) {
        case MLMultiArrayDataType::float16: {
            const std::uint16_t value = platform::coreml::floatToHalf(blocked);
            std::fill(mask.mutableData<std::uint16_t>() + from, mask.mutableData<std::uint16_t>() + to, value);
            break;
        }
        case MLMultiArrayDataType::float32:
            std::fill(mask.mutableData<float>() + from, mask.mutableData<float>() + to, blocked);
            break;
        default:
            for (std::int64_t j = from; j < to; ++j) {
                const std::array<std::int64_t, 4> index{0, 0, 0, j};
                mask.setValue(index, blocked);
            }
    }
}

MLMultiArrayPtr int32Scalar2(std::int32_t value) {
    auto a = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    a->mutableData<std::int32_t>()[0] = value;
    return a;
}

std::map<int, std::string> loadVocabulary(const fs::path& vocabDir) {
    const fs::path path = vocabDir / std::string(ModelNames::CohereTranscribe::vocab);
    const auto refusal = [](const std::string& message) { return CohereAsrError::modelNotFound(message); };
    auto vocabulary = readJsonAs(refusal, [&] {
        const auto doc = tavro::JsonDocument::read(path, tavro::input_kind::vocabulary);
        auto pieces =
            tavro::vocabularyPieces<std::map<int, std::string>>(doc, tavro::VocabularyShapes::object, Tokenizer::parseTokenId);
        if (!pieces) throwDamagedCacheFile(CohereAsrError::modelNotFound(doc.name() + ": expected an object of pieces"));
        return std::move(*pieces);
    });
    pipelineLogger().info("Loaded vocabulary with " + std::to_string(vocabulary.size()) + " tokens");
    return vocabulary;
}

// The encoder must take the mel bins the front end makes, and the decoder's logits must hold a score
// for every vocabulary id; a dynamic dimension is checked when the values come.
void checkDeclaredSizes(const MLModel& encoder, const MLModel& decoder, const std::map<int, std::string>& vocabulary) {
    const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
    if (const auto it = inputs.find("input_features"); it != inputs.end() && it->second.multiArrayConstraint) {
        const auto& shape = it->second.multiArrayConstraint->shape;
        if (shape.size() != 3 || (shape[1] >= 0 && shape[1] != cohereCfg::numMelBins))
            throw CohereAsrError::encodingFailed("Encoder input 'input_features' has shape " +
                                                 platform::coreml::shapeText(shape) + ", but the front end makes " +
                                                 std::to_string(cohereCfg::numMelBins) + " mel bins");
    }
    const auto& outputs = decoder.modelDescription().outputDescriptionsByName;
    if (const auto it = outputs.find("logits"); it != outputs.end() && it->second.multiArrayConstraint) {
        const auto& shape = it->second.multiArrayConstraint->shape;
        const std::int64_t reach = recognizers::vocabularyReach(vocabulary);
        // Every score is a piece: a vocabulary with fewer pieces or more is another model's.
        if (!shape.empty() && shape.back() >= 0 && shape.back() != reach)
            throw CohereAsrError::decodingFailed("Decoder output 'logits' has shape " + platform::coreml::shapeText(shape) +
                                                 ", but vocab.json has ids up to " + std::to_string(reach - 1));
    }
}

// Refuses arguments that would run the decoding loop without end or divide by zero.
void validateArguments(cohereCfg::Language language, int maxNewTokens, float repetitionPenalty) {
    // The language picks a row of the prompt table.
    if (static_cast<std::size_t>(language) >= cohereCfg::languageTable.size())
        throw CohereAsrError::invalidInput("Unknown language " + std::to_string(static_cast<int>(language)));
    if (maxNewTokens < -promptLength)
        throw CohereAsrError::invalidInput("maxNewTokens must be -10 or more, got " + std::to_string(maxNewTokens));
    if (!std::isfinite(repetitionPenalty) || repetitionPenalty <= 0.0f)
        throw CohereAsrError::invalidInput("repetitionPenalty must be a positive finite number");
}
}  // namespace

std::string_view CoherePipeline::compiledFileName(DecoderVariant variant) {
    return variant == DecoderVariant::v2 ? ModelNames::CohereTranscribe::decoderCacheExternalV2CompiledFile
                                         : ModelNames::CohereTranscribe::decoderCacheExternalCompiledFile;
}

CoherePipeline::LoadedModels CoherePipeline::loadModels(const fs::path& encoderDir, const fs::path& decoderDir,
                                                        const fs::path& vocabDir, DecoderVariant decoderVariant,
                                                        platform::coreml::MLComputeUnits computeUnits) {
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    const fs::path encoderPath = encoderDir / std::string(ModelNames::CohereTranscribe::encoderCompiledFile);
    const fs::path decoderPath = decoderDir / std::string(compiledFileName(decoderVariant));
    std::error_code ec;
    if (!fs::exists(decoderPath, ec))
        throw CohereAsrError::modelNotFound("Decoder not found at " + decoderPath.string() + " (variant: " +
                                            (decoderVariant == DecoderVariant::v2 ? "v2" : "v1") + ").");
    pipelineLogger().info("Loading encoder from " + encoderPath.string());
    LoadedModels models;
    models.encoder = MLModel::load(encoderPath, configuration);
    pipelineLogger().info("Loading decoder from " + decoderPath.string());
    models.decoder = MLModel::load(decoderPath, configuration);
    if (!models.decoder->modelDescription().inputDescriptionsByName.contains("k_cache_0"))
        throw CohereAsrError::decodingFailed("Decoder at " + decoderPath.string() +
                                             " is not cache-external (missing k_cache_0).");
    // Every output a transcription reads or feeds back, declared by the graphs.
    try {
        platform::coreml::requireOutputs(models.encoder->modelDescription(), "Cohere encoder", {"hidden_states"});
    } catch (const platform::coreml::ModelOutputError& e) {
        throw CohereAsrError::encodingFailed(e.what());
    }
    std::vector<std::string> decoderOutputs{"logits"};
    for (const char* kind : {"k_cache_", "v_cache_"})
        for (int i = 0; i < cohereCfg::numDecoderLayers; ++i) decoderOutputs.push_back(kind + std::to_string(i) + "_out");
    try {
        platform::coreml::requireOutputs(models.decoder->modelDescription(), "Cohere decoder", decoderOutputs);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw CohereAsrError::decodingFailed(e.what());
    }
    models.vocabulary = loadVocabulary(vocabDir);
    checkDeclaredSizes(*models.encoder, *models.decoder, models.vocabulary);
    models.decoderVariant = decoderVariant;
    return models;
}

CoherePipeline::CoherePipeline(std::shared_ptr<const CohereMelSpectrogram> mel) : melExtractor_(std::move(mel)) {}

int CoherePipeline::encoderValidFrames(int featureLength, int encoderSeqLen, int melFrames, int encoderFrames) {
    const double scaled = std::ceil(static_cast<double>(featureLength) * static_cast<double>(encoderFrames) /
                                    static_cast<double>(melFrames));
    const double clamped = std::min(scaled, static_cast<double>(encoderSeqLen));
    return std::max(1, static_cast<int>(clamped));
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribe(const std::vector<float>& audio,
                                                               const LoadedModels& models, cohereCfg::Language language,
                                                               int maxNewTokens, float repetitionPenalty,
                                                               int noRepeatNgram) const {
    validateArguments(language, maxNewTokens, repetitionPenalty);
    return transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeWindow(const std::vector<float>& audio,
                                                                     const LoadedModels& models,
                                                                     cohereCfg::Language language, int maxNewTokens,
                                                                     float repetitionPenalty, int noRepeatNgram) const {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const auto features = melExtractor_->compute(audio);
    const auto fixed = CohereMelSpectrogram::padOrTruncate(features.mel, features.validFrames, melFrames);
    if (fixed.featureLength < 1) throw CohereAsrError::invalidInput("Audio too short to extract mel features");

    const auto t1 = Clock::now();
    const EncoderOutput encoded = runEncoder(fixed.mel, fixed.featureLength, *models.encoder);
    const double encoderSeconds = secondsSince(t1);

    const auto t3 = Clock::now();
    std::vector<int> tokens = decodeCacheExternal(encoded, language, maxNewTokens, repetitionPenalty, noRepeatNgram,
                                                  *models.decoder, usesStaticSelfMask(models.decoderVariant),
                                                  recognizers::vocabularyReach(models.vocabulary));
    const double decoderSeconds = secondsSince(t3);

    TranscriptionResult result;
    result.text = convertTokensToText(tokens, models.vocabulary);
    result.tokenIds = std::move(tokens);
    result.encoderSeconds = encoderSeconds;
    result.decoderSeconds = decoderSeconds;
    result.totalSeconds = secondsSince(t0);
    return result;
}

CoherePipeline::EncoderOutput CoherePipeline::runEncoder(const std::vector<std::vector<float>>& paddedMel,
                                                         int featureLength, const MLModel& encoder) const {
    // A wrongly configured extractor must not be copied past the encoder's 128 rows.
    if (paddedMel.size() != static_cast<std::size_t>(cohereCfg::numMelBins))
        throw CohereAsrError::invalidInput("Mel extractor gave " + std::to_string(paddedMel.size()) +
                                           " rows; the encoder takes " + std::to_string(cohereCfg::numMelBins));
    auto input = MLMultiArray::make({1, cohereCfg::numMelBins, melFrames}, MLMultiArrayDataType::float32);
    float* out = input->mutableData<float>();
    for (std::size_t m = 0; m < paddedMel.size(); ++m)
        std::copy(paddedMel[m].begin(), paddedMel[m].begin() + melFrames, out + m * melFrames);
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->mutableData<std::int32_t>()[0] = featureLength;

    const auto prediction =
        encoder.prediction(MLDictionaryFeatureProvider({{"input_features", input}, {"feature_length", length}}));
    // Handed on to the decoder; its sequence length sizes the cross-attention mask.
    MLMultiArrayPtr hidden;
    try {
        hidden = platform::coreml::ModelOutput(*prediction, "Cohere encoder", "hidden_states").arrayPtr();
    } catch (const platform::coreml::ModelOutputError&) {
        throw CohereAsrError::encodingFailed("Encoder output missing 'hidden_states'");
    }
    try {
        platform::coreml::ModelOutput(hidden, "Cohere encoder", "hidden_states")
            .require({1, platform::coreml::between(1, INT32_MAX), platform::coreml::anyDim});
    } catch (const platform::coreml::ModelOutputError&) {
        throw CohereAsrError::encodingFailed("Encoder output 'hidden_states' has shape " +
                                             platform::coreml::shapeText(hidden->shape()) + ", expected [1, S, width]");
    }
    // Unread here, the states feed every decoder step: an integer or non-finite export is refused once.
    try {
        platform::coreml::ModelOutput(hidden, "Cohere encoder", "hidden_states")
            .values<float>(platform::coreml::Finite::required);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw CohereAsrError::encodingFailed(e.what());
    }
    const int seqLen = static_cast<int>(hidden->shape()[1]);
    return {hidden, encoderValidFrames(featureLength, seqLen, melFrames, encoderFrames)};
}

MLMultiArrayPtr CoherePipeline::buildCrossAttentionMask(int encoderSeqLen, int encoderValid, MLMultiArrayDataType dtype) {
    auto mask = MLMultiArray::make({1, 1, 1, encoderSeqLen}, dtype);
    fillBlocked(*mask, std::min(encoderValid, encoderSeqLen), encoderSeqLen);
    return mask;
}

MLMultiArrayPtr CoherePipeline::buildSelfAttentionMask(int step, bool useStatic, MLMultiArrayDataType dtype) {
    if (!useStatic) return MLMultiArray::make({1, 1, 1, step + 1}, dtype);
    auto mask = MLMultiArray::make({1, 1, 1, cohereCfg::maxSeqLen}, dtype);
    fillBlocked(*mask, std::min(step + 1, cohereCfg::maxSeqLen), cohereCfg::maxSeqLen);
    return mask;
}

void CoherePipeline::applyRepetitionPenalty(std::vector<float>& scores, const std::vector<int>& history, float penalty) {
    if (penalty == 1.0f || history.empty()) return;
    std::vector<int> distinct = history;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (int id : distinct) {
        if (id < 0 || static_cast<std::size_t>(id) >= scores.size()) continue;
        float& s = scores[static_cast<std::size_t>(id)];
        s = s >= 0 ? s / penalty : s * penalty;
    }
}

void CoherePipeline::applyNoRepeatNgram(std::vector<float>& scores, const std::vector<int>& history, int n) {
    if (n <= 0 || history.size() + 1 < static_cast<std::size_t>(n)) return;
    const auto ban = [&](int id) {
        if (id >= 0 && static_cast<std::size_t>(id) < scores.size()) scores[static_cast<std::size_t>(id)] = -1e9f;
    };
    if (n == 1) {
        for (int id : history) ban(id);
        return;
    }
    const std::size_t tailLength = static_cast<std::size_t>(n - 1);
    const auto tail = history.end() - static_cast<std::ptrdiff_t>(tailLength);
    for (std::size_t j = 0; j + static_cast<std::size_t>(n) <= history.size(); ++j) {
        if (std::equal(tail, history.end(), history.begin() + static_cast<std::ptrdiff_t>(j)))
            ban(history[j + tailLength]);
    }
}

namespace {

// The element type the decoder declares for its caches; float16 where it declares none.
MLMultiArrayDataType cacheTypeOf(const MLModel& decoder) {
    const auto& inputs = decoder.modelDescription().inputDescriptionsByName;
    if (const auto it = inputs.find("k_cache_0");
        it != inputs.end() && it->second.type == platform::coreml::MLFeatureType::multiArray &&
        it->second.multiArrayConstraint)
        return it->second.multiArrayConstraint->dataType;
    return MLMultiArrayDataType::float16;
}

// The key and value caches the decoder is fed at every step and hands back updated, with their
// input and output names made once.
class DecoderCaches {
public:
    static constexpr int layers = cohereCfg::numDecoderLayers;

    explicit DecoderCaches(MLMultiArrayDataType type) : type_(type) {
        for (const char* kind : {"k_cache_", "v_cache_"}) {
            for (int i = 0; i < layers; ++i) {
                inNames_.push_back(kind + std::to_string(i));
                outNames_.push_back(inNames_.back() + "_out");
                cacheOutputs_.emplace_back("Cohere decoder", outNames_.back());
                caches_.push_back(MLMultiArray::make(
                    {1, cohereCfg::numDecoderHeads, cohereCfg::maxSeqLen, cohereCfg::headDim}, type));
            }
        }
    }

    void feedInto(std::map<std::string, platform::coreml::MLFeatureValue>& feed) const {
        for (std::size_t c = 0; c < caches_.size(); ++c)
            feed[inNames_[c]] = platform::coreml::MLFeatureValue::fromMultiArray(caches_[c]);
    }

    // Takes the step's updated caches, each of the shape and type it replaces.
    void takeUpdated(const platform::coreml::MLFeatureProvider& out) {
        for (int i = 0; i < layers; ++i) {
            for (int kv = 0; kv < 2; ++kv) {
                const std::size_t c = static_cast<std::size_t>(kv * layers + i);
                // Fed back unread: only its shape and type must be the ones the next step takes.
                MLMultiArrayPtr next;
                try {
                    next = platform::coreml::ModelOutput(out, cacheOutputs_[c]).arrayPtr();
                } catch (const platform::coreml::ModelOutputError&) {
                    throw CohereAsrError::decodingFailed("Missing updated cache for layer " + std::to_string(i));
                }
                if (next->shape() != caches_[c]->shape() || next->dataType() != type_)
                    throw CohereAsrError::decodingFailed(
                        "Updated cache " + outNames_[c] + " is " + platform::coreml::shapeText(next->shape()) + " " +
                        std::string(platform::coreml::dataTypeName(next->dataType())) + ", expected " +
                        platform::coreml::shapeText(caches_[c]->shape()) + " " +
                        std::string(platform::coreml::dataTypeName(type_)));
                caches_[c] = std::move(next);
            }
        }
    }

private:
    MLMultiArrayDataType type_;
    std::vector<std::string> inNames_, outNames_;
    std::vector<platform::coreml::OutputName> cacheOutputs_;
    std::vector<MLMultiArrayPtr> caches_;
};

// The step's finite scores, one for every vocabulary id.
std::vector<float> stepScores(const platform::coreml::MLFeatureProvider& out, std::int64_t vocabularyReach) {
    std::optional<platform::coreml::ModelOutput> logits;
    try {
        static const platform::coreml::OutputName logitsName("Cohere decoder", "logits");
        logits.emplace(out, logitsName);
    } catch (const platform::coreml::ModelOutputError&) {
        throw CohereAsrError::decodingFailed("Decoder output missing 'logits'");
    }
    if (logits->array().count() < 1)
        throw CohereAsrError::decodingFailed("Decoder output 'logits' has shape " +
                                             platform::coreml::shapeText(logits->shape()) + " and no scores");
    // NaN wins no comparison: non-finite scores would decode token 0 on every step.
    std::vector<float> scores;
    try {
        scores = logits->floats(1, platform::coreml::Finite::required);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw CohereAsrError::decodingFailed(e.what());
    }
    if (static_cast<std::int64_t>(scores.size()) != vocabularyReach)
        throw CohereAsrError::decodingFailed("Decoder output 'logits' has " + std::to_string(scores.size()) +
                                             " scores, but vocab.json has ids up to " +
                                             std::to_string(vocabularyReach - 1));
    return scores;
}

// The first id of the highest score.
int bestId(const std::vector<float>& scores) {
    int best = 0;
    for (std::size_t i = 1; i < scores.size(); ++i)
        if (scores[i] > scores[static_cast<std::size_t>(best)]) best = static_cast<int>(i);
    return best;
}

}  // namespace

std::vector<int> CoherePipeline::decodeCacheExternal(const EncoderOutput& encoded, cohereCfg::Language language,
                                                     int maxNewTokens, float repetitionPenalty, int noRepeatNgram,
                                                     const MLModel& decoder, bool useStaticSelfMask,
                                                     std::int64_t vocabularyReach) const {
    const MLMultiArrayDataType cacheType = cacheTypeOf(decoder);
    DecoderCaches caches(cacheType);
    const int seqLen = static_cast<int>(encoded.hidden->shape()[1]);
    const auto crossMask = buildCrossAttentionMask(seqLen, encoded.validFrames, cacheType);

    const auto prompt = cohereCfg::promptSequence(language);
    // Validated: maxNewTokens >= -10, so this is 0..108 and the loop ends.
    const long long limit =
        std::min<long long>(static_cast<long long>(promptLength) + maxNewTokens, cohereCfg::maxSeqLen);
    std::vector<int> history, generated;
    if (limit <= 0) return generated;

    int token = prompt[0];
    for (int t = 0;; ++t) {
        std::map<std::string, platform::coreml::MLFeatureValue> feed{
            {"input_id", platform::coreml::MLFeatureValue::fromMultiArray(int32Scalar2(token))},
            {"position_id", platform::coreml::MLFeatureValue::fromMultiArray(int32Scalar2(t))},
            {"encoder_hidden_states", platform::coreml::MLFeatureValue::fromMultiArray(encoded.hidden)},
            {"cross_attention_mask", platform::coreml::MLFeatureValue::fromMultiArray(crossMask)},
            {"attention_mask", platform::coreml::MLFeatureValue::fromMultiArray(
                                   buildSelfAttentionMask(t, useStaticSelfMask, cacheType))},
        };
        caches.feedInto(feed);
        const auto out = decoder.prediction(MLDictionaryFeatureProvider(std::move(feed)));

        std::vector<float> scores = stepScores(*out, vocabularyReach);
        applyRepetitionPenalty(scores, history, repetitionPenalty);
        applyNoRepeatNgram(scores, history, noRepeatNgram);
        const int best = bestId(scores);
        history.push_back(token);

        if (t < promptLength - 1) {
            token = prompt[static_cast<std::size_t>(t) + 1];
        } else {
            if (best == cohereCfg::SpecialTokens::eosToken) return generated;
            generated.push_back(best);
            token = best;
        }
        caches.takeUpdated(*out);
        if (t + 1 == limit) return generated;
    }
}

std::string CoherePipeline::convertTokensToText(const std::vector<int>& ids, const std::map<int, std::string>& vocabulary) {
    if (ids.empty()) return {};
    std::string text;
    std::vector<std::uint8_t> bytes;
    const auto flush = [&] {
        if (bytes.empty()) return;
        text += text::decodeUTF8Lossy(bytes);
        bytes.clear();
    };
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (int id : ids) {
        if (id >= 0 && id <= cohereCfg::SpecialTokens::startToken) continue;
        const auto it = vocabulary.find(id);
        if (it == vocabulary.end() || it->second.empty() || it->second.starts_with("<|")) continue;
        const std::string& piece = it->second;
        if (piece.size() == 6 && piece.starts_with("<0x") && piece.back() == '>' && hex(piece[3]) >= 0 &&
            hex(piece[4]) >= 0) {
            bytes.push_back(static_cast<std::uint8_t>(hex(piece[3]) * 16 + hex(piece[4])));
            continue;
        }
        flush();
        text += piece;
    }
    flush();
    return recognizers::joinPieces(text);
}

std::vector<int> CoherePipeline::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                                   int windowTokens, int minMatch) {
    return recognizers::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

CoherePipeline::TranscriptionResult CoherePipeline::transcribeLong(const std::vector<float>& audio,
                                                                   const LoadedModels& models,
                                                                   cohereCfg::Language language, int maxNewTokens,
                                                                   float repetitionPenalty, int noRepeatNgram) const {
    validateArguments(language, maxNewTokens, repetitionPenalty);
    const std::size_t count = audio.size();
    const std::size_t window = cohereCfg::maxSamples;
    const std::size_t hop = static_cast<std::size_t>(cohereCfg::chunkHopSeconds()) * cohereCfg::sampleRate;
    if (count <= window) return transcribeWindow(audio, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);

    const auto start = std::chrono::steady_clock::now();
    TranscriptionResult result;
    std::vector<int> merged;
    std::size_t s = 0;
    std::size_t end = window;
    while (true) {
        const std::vector<float> chunk(audio.begin() + static_cast<std::ptrdiff_t>(s),
                                       audio.begin() + static_cast<std::ptrdiff_t>(end));
        const auto part = transcribeWindow(chunk, models, language, maxNewTokens, repetitionPenalty, noRepeatNgram);
        merged = mergeTokenStreams(merged, part.tokenIds, 32, 4);
        result.encoderSeconds += part.encoderSeconds;
        result.decoderSeconds += part.decoderSeconds;
        if (s + window >= count) break;
        const std::size_t next = s + hop;
        const std::size_t nextEnd = std::min(count, next + window);
        if (nextEnd - next <= static_cast<std::size_t>(cohereCfg::chunkOverlapSeconds) * cohereCfg::sampleRate) break;
        s = next;
        end = nextEnd;
    }
    result.text = convertTokensToText(merged, models.vocabulary);
    result.tokenIds = std::move(merged);
    result.totalSeconds = secondsSince(start);
    return result;
}

std::map<int, std::string> CoherePipeline::loadVocabularyFile(const fs::path& vocabDir) { return loadVocabulary(vocabDir); }

}  // namespace vocalith
