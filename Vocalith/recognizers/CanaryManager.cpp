#include "recognizers/CanaryManager.hpp"

#include <algorithm>
#include <array>

#include "asr/ASRError.hpp"
#include "asr/Tokenizer.hpp"
#include "coreml/Float16.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "recognizers/CanaryConfig.hpp"
#include "recognizers/RecognizerModelLoading.hpp"
#include "recognizers/TokenStreamMerge.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/AudioConverter.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
namespace canaryCfg = CanaryConfig;

namespace {
const AppLogger& canaryManagerLogger() {
    static const AppLogger log("CanaryManager");
    return log;
}

constexpr std::size_t windowHop = canaryCfg::maxSamples - canaryCfg::chunkOverlapSamples;

// The index of the largest logit. NaN wins no comparison, so non-finite logits would quietly
// decode token 0: they are refused.
int argmax(const MLMultiArrayPtr& logits) {
    static const platform::coreml::OutputName name("Canary projection", "logits");
    const auto values = recognizers::readOutput(*logits, {1, platform::coreml::anyDim},
                                                platform::coreml::Finite::required, name);
    // The scores where the model left them: one pass along their stride.
    const float* all = values.storage().data();
    const std::int64_t step = values.strides()[1];
    float best = all[0];
    int index = 0;
    for (std::int64_t i = 1; i < values.count(); ++i) {
        if (all[i * step] > best) {
            best = all[i * step];
            index = static_cast<int>(i);
        }
    }
    return index;
}

// A length the model reports, as a count no larger than `max`.
std::int64_t modelLength(const MLMultiArrayPtr& array, std::int64_t max, const std::string& model, const std::string& name) {
    try {
        const platform::coreml::ModelOutput out(array, model, name);
        return out.checkedCount(out.numbers({1})(0), max, "length");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

// The longest decoder sequence a declared input may ask for: a 15 s window never needs more tokens,
// and the length sizes the decoder's input buffers.
constexpr std::int64_t maxDecoderLength = 4096;
}  // namespace

CanaryManager::CanaryManager(CanaryModels models, std::vector<std::int32_t> prompt)
    : models_(std::move(models)), prompt_(std::move(prompt)) {}

CanaryManager CanaryManager::load(CanaryPrecision precision, const ProgressHandler& progressHandler) {
    const auto folder = CanaryModels::download(precision, false, progressHandler);
    return CanaryManager(
        CanaryModels::load(folder, precision),
        std::vector<std::int32_t>(canaryCfg::promptEnTranscribePnc.begin(), canaryCfg::promptEnTranscribePnc.end()));
}

std::string CanaryManager::transcribe(const std::filesystem::path& audioURL) {
    return transcribe(AudioConverter(16000.0, false).resampleAudioFile(audioURL));
}

std::string CanaryManager::transcribe(const std::vector<float>& audio) {
    std::lock_guard lock(mutex_);
    const std::size_t count = audio.size();
    if (count <= static_cast<std::size_t>(canaryCfg::maxSamples))
        return detokenize(transcribeWindow(audio.data(), count));
    std::vector<int> merged;
    for (std::size_t start = 0;; start += windowHop) {
        const std::size_t end = std::min(count, start + canaryCfg::maxSamples);
        merged = mergeTokenStreams(merged, transcribeWindow(audio.data() + start, end - start), 32, 4);
        if (end >= count) break;
    }
    return detokenize(merged);
}

std::vector<int> CanaryManager::mergeTokenStreams(const std::vector<int>& prefix, const std::vector<int>& suffix,
                                                  int windowTokens, int minMatch) {
    return recognizers::mergeTokenStreams(prefix, suffix, windowTokens, minMatch);
}

std::vector<int> CanaryManager::transcribeWindow(const float* audio, std::size_t count) const {
    const Features mel = runPreprocessor(audio, count);
    const Encoded encoded = runEncoder(mel);
    return greedyDecode(makeDecoderContext(encoded));
}

CanaryManager::Features CanaryManager::runPreprocessor(const float* audio, std::size_t count) const {
    if (count > static_cast<std::size_t>(canaryCfg::maxSamples)) {
        canaryManagerLogger().warning("Audio " + std::to_string(count) + " samples > 15 s window; truncating to " +
                                      std::to_string(canaryCfg::maxSamples));
        count = canaryCfg::maxSamples;
    }
    auto signal = MLMultiArray::make({1, canaryCfg::maxSamples}, MLMultiArrayDataType::float32);
    std::copy(audio, audio + count, signal->mutableData<float>());
    const auto out = models_.preprocessor->prediction(MLDictionaryFeatureProvider(
        {{"audio_signal", signal}, {"audio_length", recognizers::int32Scalar(static_cast<std::int32_t>(count))}}));
    const auto processed = recognizers::requireArrayOutput(*out, "processed", "Canary preprocessor");
    const auto length = recognizers::requireArrayOutput(*out, "processed_length", "Canary preprocessor");
    // A feature length counts frames of the audio given, so it is never more than its samples.
    return {processed, static_cast<std::int32_t>(modelLength(length, static_cast<std::int64_t>(canaryCfg::maxSamples),
                                                             "Canary preprocessor", "processed_length"))};
}

CanaryManager::Encoded CanaryManager::runEncoder(const Features& mel) const {
    const auto out = models_.encoder->prediction(MLDictionaryFeatureProvider(
        {{"features", mel.processed}, {"features_length", recognizers::int32Scalar(mel.length)}}));
    auto encoder = recognizers::requireArrayOutput(*out, "encoder", "Canary encoder");
    // Read as [1, 1024, 188] through the strides below.
    recognizers::requireDimension(encoder, 3, 1, canaryCfg::encoderHidden, "Canary encoder", "encoder");
    recognizers::requireDimension(encoder, 3, 2, canaryCfg::encoderFrames, "Canary encoder", "encoder");
    std::int64_t valid = canaryCfg::encoderFrames;
    if (out->featureValue("encoder_length")) {
        const auto length = recognizers::requireArrayOutput(*out, "encoder_length", "Canary encoder");
        // The encoder subsamples the feature frames: it never reports more frames than it was given.
        valid = modelLength(length, mel.length, "Canary encoder", "encoder_length");
    }
    return {encoder, valid};
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const Encoded& encoded) const {
    auto embeddings =
        MLMultiArray::make({1, canaryCfg::encoderFrames, canaryCfg::encoderHidden}, MLMultiArrayDataType::float32);
    float* e = embeddings->mutableData<float>();
    const auto read = recognizers::readOutput(*encoded.encoder, {1, platform::coreml::atLeast(canaryCfg::encoderHidden),
                                                                platform::coreml::atLeast(canaryCfg::encoderFrames)},
                                              platform::coreml::Finite::required, "Canary encoder", "encoder");
    for (std::int64_t t = 0; t < canaryCfg::encoderFrames; ++t)
        read.copyLine({0, 0, t}, 1, canaryCfg::encoderHidden, e + t * canaryCfg::encoderHidden);
    auto mask = MLMultiArray::make({1, canaryCfg::encoderFrames}, MLMultiArrayDataType::float32);
    // Frame 0 stays valid even when the encoder reports no frames.
    const std::int64_t valid = std::clamp<std::int64_t>(encoded.validFrames, 1, canaryCfg::encoderFrames);
    std::fill(mask->mutableData<float>(), mask->mutableData<float>() + valid, 1.0f);
    return {embeddings, mask};
}

int CanaryManager::decoderLength() const {
    const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto it = inputs.find("input_ids");
    if (it == inputs.end() || !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.empty())
        return canaryCfg::maxDecoderSteps;
    const std::int64_t last = it->second.multiArrayConstraint->shape.back();
    // A dynamic length gives no buffer size to fill: use the default one.
    if (last <= 0) return canaryCfg::maxDecoderSteps;
    if (last > maxDecoderLength)
        throw ASRError::processingFailed("Canary decoder declares `input_ids` of " + std::to_string(last) +
                                         " positions, more than " + std::to_string(maxDecoderLength));
    return static_cast<int>(last);
}

std::vector<int> CanaryManager::greedyDecode(const DecoderContext& context) const {
    // Each step reads the decoder's state at the last token so far: there must be one.
    if (prompt_.empty()) throw ASRError::processingFailed("Canary prompt is empty: decoding needs at least one token");
    // Prompt ids index the decoder's embedding table.
    for (const std::int32_t id : prompt_)
        if (id < 0 || id >= canaryCfg::vocabSize)
            throw ASRError::processingFailed("Canary prompt id " + std::to_string(id) + " is outside [0, " +
                                             std::to_string(canaryCfg::vocabSize) + ")");
    const int length = decoderLength();
    const std::int64_t vocabularyReach = recognizers::vocabularyReach(models_.tokenizer->vocabulary());
    auto inputIds = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
    auto hidden = MLMultiArray::make({1, canaryCfg::encoderHidden}, MLMultiArrayDataType::float32);
    std::int32_t* ids = inputIds->mutableData<std::int32_t>();
    float* mask = decoderMask->mutableData<float>();
    const std::size_t promptCount = std::min(prompt_.size(), static_cast<std::size_t>(length));
    for (std::size_t i = 0; i < promptCount; ++i) {
        ids[i] = prompt_[i];
        mask[i] = 1.0f;
    }
    std::vector<int> tokens;
    if (prompt_.size() >= static_cast<std::size_t>(length)) return tokens;

    const MLDictionaryFeatureProvider decoderInput({{"input_ids", inputIds},
                                                    {"decoder_mask", decoderMask},
                                                    {"encoder_embeddings", context.embeddings},
                                                    {"encoder_mask", context.mask}});
    const MLDictionaryFeatureProvider projectionInput({{"hidden", hidden}});
    int p = static_cast<int>(prompt_.size());
    while (true) {
        const auto out = models_.decoder->prediction(decoderInput);
        const auto states = recognizers::requireArrayOutput(*out, "decoder", "Canary decoder");
        recognizers::requireDimension(states, 3, 1, p, "Canary decoder", "decoder");
        recognizers::requireDimension(states, 3, 2, canaryCfg::encoderHidden, "Canary decoder", "decoder");
        static const platform::coreml::OutputName statesName("Canary decoder", "decoder");
        const auto read = recognizers::readOutput(*states, {1, platform::coreml::atLeast(p),
                                                           platform::coreml::atLeast(canaryCfg::encoderHidden)},
                                                  platform::coreml::Finite::required, statesName);
        read.copyLine({0, p - 1, 0}, 2, canaryCfg::encoderHidden, hidden->mutableData<float>());

        const auto projected = models_.projection->prediction(projectionInput);
        const auto logits = recognizers::requireArrayOutput(*projected, "logits", "Canary projection");
        recognizers::requireScoresFor(*logits, 1, vocabularyReach, "Canary projection", "logits");
        const int token = argmax(logits);
        if (token == canaryCfg::eosId) break;
        tokens.push_back(token);
        ids[p] = token;
        mask[p] = 1.0f;
        if (++p >= length) break;
    }
    return tokens;
}

// One pass; a backtracking regex recursed once per character of an unclosed tag.
std::string CanaryManager::withoutTags(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    std::size_t bar = 0;  // first '|' at or after the position asked last; positions only grow
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '|') {
            if (bar < i + 2) bar = text.find('|', i + 2);
            if (bar == std::string::npos) {
                out.append(text, i, std::string::npos);
                break;
            }
            if (bar + 1 < text.size() && text[bar + 1] == '>') {
                i = bar + 2;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

std::string CanaryManager::detokenize(const std::vector<int>& ids) const {
    const std::string decoded = models_.tokenizer->decode(ids);
    // No word marks are left after decoding: this only trims spaces and tabs.
    return recognizers::joinPieces(withoutTags(decoded));
}

}  // namespace vocalith
