#include "vocabulary/CtcKeywordSpotter.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "asr/ASRError.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "coreml/ModelOutput.hpp"
#include "runtime/StringUtils.hpp"
#include "vocabulary/ContextBiasingConstants.hpp"
#include "vocabulary/CtcDPAlgorithm.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;
using platform::coreml::MLPredictionOptions;
using platform::coreml::ModelOutput;
using platform::coreml::ModelOutputError;
using platform::coreml::OutputValues;
using platform::coreml::anyDim;
using platform::coreml::Finite;

namespace {

constexpr float negInf = -std::numeric_limits<float>::infinity();

void logSoftmaxInPlace(std::vector<float>& frame, float temperature) {
    if (frame.empty()) return;
    if (temperature != 1.0f)
        for (float& x : frame) x /= temperature;
    const float m = *std::max_element(frame.begin(), frame.end());
    double s = 0.0;
    for (float x : frame) s += std::exp(static_cast<double>(x - m));
    const float logS = static_cast<float>(std::log(s));
    for (float& x : frame) x = x - m - logS;
}

void applyBlankBias(std::vector<float>& frame, std::int64_t blankId, float blankBias) {
    if (blankBias != 0.0f && blankId >= 0 && static_cast<std::size_t>(blankId) < frame.size())
        frame[static_cast<std::size_t>(blankId)] -= blankBias;
}

MLMultiArrayPtr scalarInt32(std::int64_t value) {
    auto array = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    array->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(value);
    return array;
}

std::string shapeText(const platform::coreml::Shape& shape) {
    std::string out = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) out += (i ? ", " : "") + std::to_string(shape[i]);
    return out + "]";
}

// The log of the mean of two probabilities, element by element.
void averageInto(std::vector<float>& average, const std::vector<float>& other) {
    const std::size_t count = std::min(average.size(), other.size());
    for (std::size_t i = 0; i < count; ++i) {
        const float mine = average[i], theirs = other[i];
        const float mx = std::max(mine, theirs);
        average[i] = mx == negInf ? negInf : mx + std::log(std::exp(mine - mx) + std::exp(theirs - mx)) - 0.6931472f;
    }
    if (average.size() > count) average.resize(count);
}

}  // namespace

CtcKeywordSpotter::CtcKeywordSpotter(CtcModels models, std::int64_t blankId)
    : models_(std::move(models)),
      blankId_(blankId),
      temperature_(ContextBiasingConstants::ctcTemperature),
      blankBias_(ContextBiasingConstants::blankBias) {
    static_assert(maxModelSamples - chunkOverlapSamples > 0);
}

CtcKeywordSpotter::LogProbs CtcKeywordSpotter::applyLogSoftmax(const LogProbs& rawLogits, std::int64_t blankId,
                                                               float temperature, float blankBias) {
    LogProbs out = rawLogits;
    for (auto& frame : out) {
        if (frame.empty()) continue;
        logSoftmaxInPlace(frame, temperature);
        applyBlankBias(frame, blankId, blankBias);
    }
    return out;
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbs(const std::vector<float>& audioSamples) const {
    if (audioSamples.empty()) return {{}, 0.0, 0, 0};
    if (static_cast<std::int64_t>(audioSamples.size()) <= maxModelSamples)
        return computeWithStagedModels(audioSamples.data(), audioSamples.size());
    return computeLogProbsChunked(audioSamples);
}

namespace {

constexpr std::int64_t kWindowSamples = CtcKeywordSpotter::maxModelSamples;

// The first `n` samples as the mel model's audio input: its declared rank and element type, one
// whole window with zeros past the audio.
MLMultiArrayPtr melAudioInput(const platform::coreml::MLModel& mel, const float* samples, std::size_t n) {
    const auto& inputs = mel.modelDescription().inputDescriptionsByName;
    bool twoDimensions = false, half = false;
    if (const auto it = inputs.find("audio"); it != inputs.end() && it->second.multiArrayConstraint) {
        twoDimensions = it->second.multiArrayConstraint->shape.size() == 2;
        half = it->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float16;
    }
    const MLMultiArrayDataType audioType = half ? MLMultiArrayDataType::float16 : MLMultiArrayDataType::float32;
    auto audio = twoDimensions ? MLMultiArray::make({1, kWindowSamples}, audioType)
                               : MLMultiArray::make({kWindowSamples}, audioType);
    if (half) {
        for (std::size_t i = 0; i < n; ++i) audio->setValue(static_cast<std::int64_t>(i), samples[i]);
    } else {
        std::copy(samples, samples + n, audio->mutableData<float>());
    }
    return audio;
}

// The mel model's prediction (kept, as its features are handed on), its features and their length.
struct MelStage {
    std::unique_ptr<platform::coreml::MLFeatureProvider> prediction;
    MLMultiArrayPtr features;
    std::int64_t length = 0;
};

MelStage runMelStage(const platform::coreml::MLModel& mel, const float* samples, std::size_t n) {
    const MLDictionaryFeatureProvider melInput(std::map<std::string, MLMultiArrayPtr>{
        {"audio", melAudioInput(mel, samples, n)}, {"audio_length", scalarInt32(static_cast<std::int64_t>(n))}});
    MLPredictionOptions melOptions;
    MelStage stage;
    stage.prediction = mel.prediction(melInput, melOptions);
    const auto& melOutput = stage.prediction;
    const auto featureOutput = [&] {
        try {
            return ModelOutput(*melOutput, "CTC MelSpectrogram", "melspectrogram_features");
        } catch (const ModelOutputError&) {
            throw ASRError::processingFailed("Missing melspectrogram_features from CTC MelSpectrogram model");
        }
    }();
    // Handed on to the encoder unread, whole: none of their dimensions may be empty.
    const MLMultiArrayPtr& features = featureOutput.arrayPtr();
    if (features->count() < 1) throw ASRError::processingFailed(featureOutput.refusal("a non-empty array").what());
    std::optional<std::int64_t> melLength;
    if (melOutput->featureValue("mel_length")) {
        try {
            const ModelOutput lengthOutput(*melOutput, "CTC MelSpectrogram", "mel_length");
            const auto lengths = lengthOutput.numbers({1});
            melLength = lengthOutput.checkedCount(lengths(0), features->shape().back(), "mel length");
        } catch (const ModelOutputError& e) {
            throw ASRError::processingFailed(e.what());
        }
    } else {
        melLength = features->shape().back();
    }
    if (features->shape().size() == 4) melLength = features->shape()[2];

    stage.length = melLength.value_or(features->shape().empty() ? 0 : features->shape().back());
    if (stage.length < 1) throw ASRError::processingFailed("Invalid mel_length for CTC encoder input");
    stage.features = features;
    return stage;
}

// The encoder's prediction (kept, as the head output may borrow from it) and its CTC head output.
struct EncoderStage {
    std::unique_ptr<platform::coreml::MLFeatureProvider> prediction;
    std::optional<ModelOutput> ctc;
};

EncoderStage runEncoderStage(const platform::coreml::MLModel& encoder, const MelStage& mel) {
    std::map<std::string, MLMultiArrayPtr> encoderArrays{{"melspectrogram_features", mel.features},
                                                         {"mel_length", scalarInt32(mel.length)}};
    try {
        auto one = MLMultiArray::make({1, 1, 1, 1}, MLMultiArrayDataType::float16);
        one->setValue(0, 1.0);
        encoderArrays.emplace("input_1", std::move(one));
    } catch (const std::exception&) {
        // The marker input is optional; the encoder runs without it.
    }
    const MLDictionaryFeatureProvider encoderInput(encoderArrays);
    MLPredictionOptions encoderOptions;
    EncoderStage stage;
    stage.prediction = encoder.prediction(encoderInput, encoderOptions);
    for (const char* name : {"ctc_head_raw_output", "ctc_head_output"}) {
        if (!stage.prediction->featureValue(name)) continue;
        try {
            stage.ctc.emplace(*stage.prediction, "CTC AudioEncoder", name);
        } catch (const ModelOutputError& e) {
            throw ASRError::processingFailed(e.what());
        }
        return stage;
    }
    throw ASRError::processingFailed(
        "Missing CTC head output from encoder model (expected ctc_head_raw_output or ctc_head_output)");
}

// Log-probabilities by the output's layout: [1, T, V] or [1, V, 1, T] (T frames, V classes).
CtcKeywordSpotter::LogProbs logProbFrames(const ModelOutput& ctcOutput, std::int64_t blankId, float temperature,
                                          float blankBias) {
    if (ctcOutput.rank() != 3 && ctcOutput.rank() != 4)
        throw ASRError::processingFailed("Unexpected CTC output rank: " + shapeText(ctcOutput.shape()));
    const bool frameMajor = ctcOutput.rank() == 3;
    OutputValues<float> logits;
    try {
        logits = frameMajor ? ctcOutput.values<float>({1, anyDim, anyDim}, Finite::required)
                            : ctcOutput.values<float>({1, anyDim, 1, anyDim}, Finite::required);
    } catch (const ModelOutputError& error) {
        throw ASRError::processingFailed(error.what());
    }
    const std::int64_t frameCount = frameMajor ? logits.dim(1) : logits.dim(3);
    const std::int64_t classCount = frameMajor ? logits.dim(2) : logits.dim(1);
    // The caller's blank id picks a column of every frame.
    if (blankId < 0 || blankId >= classCount)
        throw ASRError::processingFailed("CTC blank id " + std::to_string(blankId) + " is outside the " +
                                         std::to_string(classCount) + " classes of " + ctcOutput.output());
    CtcKeywordSpotter::LogProbs frames(static_cast<std::size_t>(frameCount), std::vector<float>(static_cast<std::size_t>(classCount)));
    for (std::int64_t frameIndex = 0; frameIndex < frameCount; ++frameIndex) {
        auto& frame = frames[static_cast<std::size_t>(frameIndex)];
        // One frame's scores along their stride, however the output lays them out.
        if (frameMajor) logits.copyLine({0, frameIndex, 0}, 2, classCount, frame.data());
        else logits.copyLine({0, 0, 0, frameIndex}, 1, classCount, frame.data());
        logSoftmaxInPlace(frame, temperature);
        applyBlankBias(frame, blankId, blankBias);
    }
    return frames;
}

// The model always sees the whole window: drops the frames past the real audio's `n` samples.
void dropFramesPastAudio(CtcKeywordSpotter::LogProbs& frames, std::size_t n) {
    const std::size_t F = frames.size();
    if (F > 0 && static_cast<std::int64_t>(n) < kWindowSamples) {
        const double samplesPerFrame = static_cast<double>(kWindowSamples) / static_cast<double>(F);
        const double validFrames = std::ceil(static_cast<double>(n) / samplesPerFrame);
        const std::size_t keep = std::max<std::size_t>(1, std::min<std::size_t>(F, static_cast<std::size_t>(validFrames)));
        frames.resize(keep);
    }
}

}  // namespace

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeWithStagedModels(const float* samples,
                                                                               std::size_t count) const {
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(maxModelSamples), count);
    const MelStage mel = runMelStage(*models_.melSpectrogram, samples, n);
    const EncoderStage encoder = runEncoderStage(*models_.encoder, mel);
    LogProbs frames = logProbFrames(*encoder.ctc, blankId_, temperature_, blankBias_);
    dropFramesPastAudio(frames, n);
    const double duration =
        frames.empty() ? 0.0 : static_cast<double>(n) / static_cast<double>(frames.size()) / static_cast<double>(sampleRate);
    const auto kept = static_cast<std::int64_t>(frames.size());
    return {std::move(frames), duration, kept, static_cast<std::int64_t>(n)};
}

CtcKeywordSpotter::CtcLogProbResult CtcKeywordSpotter::computeLogProbsChunked(const std::vector<float>& audio) const {
    const std::int64_t count = static_cast<std::int64_t>(audio.size());
    const std::int64_t stride = maxModelSamples - chunkOverlapSamples;
    std::vector<CtcLogProbResult> results;
    for (std::int64_t start = 0;;) {
        const std::int64_t end = std::min(start + maxModelSamples, count);
        results.push_back(computeWithStagedModels(audio.data() + start, static_cast<std::size_t>(end - start)));
        if (start + maxModelSamples >= count) break;
        start += stride;
        if (start >= count) break;
    }
    if (results.empty() || !(results.front().frameDuration > 0.0)) return {{}, 0.0, 0, 0};
    const double frameDuration = results.front().frameDuration;
    const auto overlapFrames = static_cast<std::int64_t>(static_cast<double>(chunkOverlapSamples) /
                                                         static_cast<double>(sampleRate) / frameDuration);
    LogProbs merged;
    bool first = true;
    for (auto& result : results) {
        if (result.logProbs.empty()) continue;
        if (first) {
            merged = std::move(result.logProbs);
            first = false;
            continue;
        }
        const std::int64_t C = static_cast<std::int64_t>(result.logProbs.size());
        const std::int64_t m = std::min(static_cast<std::int64_t>(merged.size()), overlapFrames);
        const std::int64_t k = std::min(C, m);
        const std::size_t base = merged.size() - static_cast<std::size_t>(k);
        for (std::int64_t j = 0; j < k; ++j)
            averageInto(merged[base + static_cast<std::size_t>(j)], result.logProbs[static_cast<std::size_t>(j)]);
        for (std::int64_t j = std::max<std::int64_t>(m, 0); j < C; ++j)
            merged.push_back(std::move(result.logProbs[static_cast<std::size_t>(j)]));
    }
    const auto total = static_cast<std::int64_t>(merged.size());
    return {std::move(merged), frameDuration, total, count};
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsWithLogProbs(
    const std::vector<float>& audioSamples, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    CtcLogProbResult computed = computeLogProbs(audioSamples);
    return spotKeywordsFromLogProbs(computed.logProbs, computed.frameDuration, customVocabulary, minScore);
}

CtcKeywordSpotter::SpotKeywordsResult CtcKeywordSpotter::spotKeywordsFromLogProbs(
    const LogProbs& logProbs, double frameDuration, const CustomVocabularyContext& customVocabulary,
    std::optional<float> minScore) const {
    if (logProbs.empty()) return {{}, {}, 0.0, 0};
    using C = ContextBiasingConstants;
    const auto totalFrames = static_cast<std::int64_t>(logProbs.size());
    std::vector<KeywordDetection> detections;
    for (const auto& term : customVocabulary.terms) {
        if (static_cast<std::int64_t>(StringUtils::graphemes(term.text).size()) < customVocabulary.minTermLength) continue;
        const std::vector<std::int64_t>* tokens = term.ctcTokenIds ? &*term.ctcTokenIds
                                                  : term.tokenIds  ? &*term.tokenIds
                                                                   : nullptr;
        if (!tokens || tokens->empty()) continue;
        const auto tokenCount = static_cast<std::int64_t>(tokens->size());
        // Each token takes a frame at least: a longer term cannot match, and its tables would grow with it.
        if (tokenCount > totalFrames) continue;
        const float threshold =
            minScore ? *minScore - static_cast<float>(std::max<std::int64_t>(0, tokenCount - C::baselineTokenCountForThreshold)) *
                                       C::thresholdRelaxationPerToken
                     : C::defaultMinSpotterScore;
        for (const auto& hit : CtcDPAlgorithm::ctcWordSpotMultiple(logProbs, *tokens, threshold, true, blankId_)) {
            detections.push_back({term, hit.score, totalFrames, hit.startFrame, hit.endFrame,
                                  static_cast<double>(hit.startFrame) * frameDuration,
                                  static_cast<double>(hit.endFrame) * frameDuration});
        }
    }
    return {std::move(detections), logProbs, frameDuration, totalFrames};
}

}  // namespace vocalith
