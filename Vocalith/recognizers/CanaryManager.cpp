#include "recognizers/CanaryManager.hpp"

#include <algorithm>
#include <array>
#include <regex>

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

void requireCount(const MLMultiArray& array, const std::string& model, const std::string& name) {
    if (array.count() < 1)
        throw ASRError::processingFailed(model + " produced `" + name + "` of shape " +
                                         platform::coreml::shapeText(array.shape()) + " with no elements");
}

// The index of the largest logit. NaN wins no comparison, so non-finite logits would quietly
// decode token 0: they are refused.
int argmax(const MLMultiArrayPtr& logits) {
    std::vector<float> all;
    try {
        all = platform::coreml::ModelOutput(logits, "Canary projection", "logits")
                  .values<float>({1, platform::coreml::anyDim}, platform::coreml::Finite::required)
                  .dense();
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    float best = all[0];
    int index = 0;
    for (std::size_t i = 1; i < all.size(); ++i) {
        if (all[i] > best) {
            best = all[i];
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
    std::copy(audio, audio + count, signal->data<float>());
    const auto out = models_.preprocessor->prediction(MLDictionaryFeatureProvider(
        {{"audio_signal", signal}, {"audio_length", recognizers::int32Scalar(static_cast<std::int32_t>(count))}}));
    const auto processed = out->multiArrayValue("processed");
    const auto length = out->multiArrayValue("processed_length");
    if (!processed || !length) throw ASRError::processingFailed("Canary preprocessor produced no `processed`");
    requireCount(*length, "Canary preprocessor", "processed_length");
    // A feature length counts frames of the audio given, so it is never more than its samples.
    return {processed, static_cast<std::int32_t>(modelLength(length, static_cast<std::int64_t>(canaryCfg::maxSamples),
                                                             "Canary preprocessor", "processed_length"))};
}

CanaryManager::Encoded CanaryManager::runEncoder(const Features& mel) const {
    const auto out = models_.encoder->prediction(MLDictionaryFeatureProvider(
        {{"features", mel.processed}, {"features_length", recognizers::int32Scalar(mel.length)}}));
    auto encoder = recognizers::requireArrayOutput(*out, "encoder", "Canary encoder");
    // Read as [1, 1024, 188] through the strides below.
    recognizers::requireDimension(*encoder, 3, 1, canaryCfg::encoderHidden, "Canary encoder", "encoder");
    recognizers::requireDimension(*encoder, 3, 2, canaryCfg::encoderFrames, "Canary encoder", "encoder");
    std::int64_t valid = canaryCfg::encoderFrames;
    if (const auto length = out->multiArrayValue("encoder_length")) {
        requireCount(*length, "Canary encoder", "encoder_length");
        valid = modelLength(length, INT32_MAX, "Canary encoder", "encoder_length");
    }
    return {encoder, valid};
}

CanaryManager::DecoderContext CanaryManager::makeDecoderContext(const Encoded& encoded) const {
    auto embeddings =
        MLMultiArray::make({1, canaryCfg::encoderFrames, canaryCfg::encoderHidden}, MLMultiArrayDataType::float32);
    float* e = embeddings->data<float>();
    const auto read = recognizers::readOutput(encoded.encoder, {1, platform::coreml::atLeast(canaryCfg::encoderHidden),
                                                                platform::coreml::atLeast(canaryCfg::encoderFrames)},
                                              platform::coreml::Finite::required, "Canary encoder", "encoder");
    for (std::int64_t t = 0; t < canaryCfg::encoderFrames; ++t)
        for (std::int64_t h = 0; h < canaryCfg::encoderHidden; ++h) e[t * canaryCfg::encoderHidden + h] = read(0, h, t);
    auto mask = MLMultiArray::make({1, canaryCfg::encoderFrames}, MLMultiArrayDataType::float32);
    // Frame 0 stays valid even when the encoder reports no frames.
    const std::int64_t valid = std::clamp<std::int64_t>(encoded.validFrames, 1, canaryCfg::encoderFrames);
    std::fill(mask->data<float>(), mask->data<float>() + valid, 1.0f);
    return {embeddings, mask};
}

int CanaryManager::decoderLength() const {
    const auto& inputs = models_.decoder->modelDescription().inputDescriptionsByName;
    const auto it = inputs.find("input_ids");
    if (it == inputs.end() || !it->second.multiArrayConstraint || it->second.multiArrayConstraint->shape.empty())
        return canaryCfg::maxDecoderSteps;
    const std::int64_t last = it->second.multiArrayConstraint->shape.back();
    // A dynamic length gives no buffer size to fill: use the default one.
    return last > 0 ? static_cast<int>(std::min<std::int64_t>(last, INT32_MAX)) : canaryCfg::maxDecoderSteps;
}

std::vector<int> CanaryManager::greedyDecode(const DecoderContext& context) const {
    // Each step reads the decoder's state at the last token so far: there must be one.
    if (prompt_.empty()) throw ASRError::processingFailed("Canary prompt is empty: decoding needs at least one token");
    const int length = decoderLength();
    auto inputIds = MLMultiArray::make({1, length}, MLMultiArrayDataType::int32);
    auto decoderMask = MLMultiArray::make({1, length}, MLMultiArrayDataType::float32);
    auto hidden = MLMultiArray::make({1, canaryCfg::encoderHidden}, MLMultiArrayDataType::float32);
    std::int32_t* ids = inputIds->data<std::int32_t>();
    float* mask = decoderMask->data<float>();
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
        recognizers::requireDimension(*states, 3, 1, p, "Canary decoder", "decoder");
        recognizers::requireDimension(*states, 3, 2, canaryCfg::encoderHidden, "Canary decoder", "decoder");
        const auto read = recognizers::readOutput(states, {1, platform::coreml::atLeast(p),
                                                           platform::coreml::atLeast(canaryCfg::encoderHidden)},
                                                  platform::coreml::Finite::required, "Canary decoder", "decoder");
        float* h = hidden->data<float>();
        for (std::int64_t j = 0; j < canaryCfg::encoderHidden; ++j) h[j] = read(0, p - 1, j);

        const auto projected = models_.projection->prediction(projectionInput);
        const auto logits = recognizers::requireArrayOutput(*projected, "logits", "Canary projection");
        requireCount(*logits, "Canary projection", "logits");
        const int token = argmax(logits);
        if (token == canaryCfg::eosId) break;
        tokens.push_back(token);
        ids[p] = token;
        mask[p] = 1.0f;
        if (++p >= length) break;
    }
    return tokens;
}

std::string CanaryManager::detokenize(const std::vector<int>& ids) const {
    static const std::regex tag("<\\|[^|]*\\|>");
    const std::string decoded = models_.tokenizer->decode(ids);
    // No word marks are left after decoding: this only trims spaces and tabs.
    return recognizers::joinPieces(std::regex_replace(decoded, tag, ""));
}

}  // namespace vocalith
