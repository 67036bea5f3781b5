// One recognition window: preprocessor and encoder under a length policy, the empty-decode
// recovery, the TDT decode and the assembly of the result.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <numeric>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/AsrManager.hpp"
#include "asr/NumericCast.hpp"
#include "asr/PieceText.hpp"
#include "asr/TaskCancellation.hpp"
#include "asr/TdtDecoderV2.hpp"
#include "asr/TdtDecoderV3.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "runtime/MLArrayCache.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLFeatureValue;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

constexpr int kFrame = ASRConstants::samplesPerEncoderFrame;

int framesFor(std::int64_t samples) { return static_cast<int>((samples + kFrame - 1) / kFrame); }

std::string sortedJoined(const std::set<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ", ") + name;
    return out;
}

// Gives the sample array back to the shared cache however the inference ends.
struct ReturnToCache {
    MLMultiArrayPtr array;
    ~ReturnToCache() {
        if (array) sharedMLArrayCache().returnArray(std::move(array));
    }
};

}  // namespace

std::string AsrManager::InferenceLengthPolicy::description() const {
    std::string out;
    const auto add = [&](int option, const char* name) {
        if (contains(option)) out += (out.empty() ? "" : "+") + std::string(name);
    };
    add(encoderFull, "encoderFull");
    add(preprocessorFull, "preprocessorFull");
    add(trimmedTail, "trimmedTail");
    return out.empty() ? "actual" : out;
}

const std::array<AsrManager::InferenceLengthPolicy, 5>& AsrManager::recoveryPolicies() {
    static const std::array<InferenceLengthPolicy, 5> policies{{
        {InferenceLengthPolicy::encoderFull},
        {InferenceLengthPolicy::preprocessorFull},
        {InferenceLengthPolicy::trimmedTail},
        {InferenceLengthPolicy::encoderFull | InferenceLengthPolicy::trimmedTail},
        {InferenceLengthPolicy::preprocessorFull | InferenceLengthPolicy::trimmedTail},
    }};
    return policies;
}

std::int64_t AsrManager::trimmedTailLength(std::int64_t length) {
    return std::max<std::int64_t>(length - 3200, 32000) / kFrame * kFrame;
}

AsrManager::FrameAlignedAudio AsrManager::frameAlignedAudio(const std::vector<float>& samples, bool allowAlignment) {
    FrameAlignedAudio out{samples, samples.size()};
    if (!allowAlignment) return out;
    const std::size_t frames = (samples.size() + kFrame - 1) / kFrame;
    if (frames * kFrame > samples.size() && frames <= 187) {
        out.samples.resize(frames * kFrame, 0.0f);
        out.frameAlignedLength = frames * kFrame;
    }
    return out;
}

std::shared_ptr<const MLFeatureProvider> AsrManager::declaringFullMelLength(
    std::shared_ptr<const MLFeatureProvider> provider) {
    MLMultiArrayPtr mel = provider->multiArrayValue("mel");
    MLMultiArrayPtr melLength = provider->multiArrayValue("mel_length");
    if (!mel || !melLength || mel->shape().size() != 3) return provider;
    auto full = MLMultiArray::make(melLength->shape(), melLength->dataType());
    if (full->count() > 0) full->setValue(0, static_cast<double>(mel->shape()[2]));
    std::map<std::string, MLFeatureValue> features;
    for (const auto& name : provider->featureNames()) {
        if (auto value = provider->featureValue(name)) features.emplace(name, *value);
    }
    features["mel_length"] = MLFeatureValue::fromMultiArray(full);
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

std::shared_ptr<const MLFeatureProvider> AsrManager::prepareEncoderInput(
    const platform::coreml::MLModel& encoder, const std::shared_ptr<const MLFeatureProvider>& preprocessorOutput,
    const MLFeatureProvider& originalInput) const {
    const auto& declared = encoder.modelDescription().inputDescriptionsByName;
    const bool covered = std::all_of(declared.begin(), declared.end(), [&](const auto& entry) {
        return preprocessorOutput->featureValue(entry.first).has_value();
    });
    if (covered) return preprocessorOutput;
    std::map<std::string, MLFeatureValue> features;
    for (const auto& [name, description] : declared) {
        if (auto value = preprocessorOutput->featureValue(name)) {
            features.emplace(name, *value);
        } else if (auto fallback = originalInput.featureValue(name)) {
            features.emplace(name, *fallback);
        } else {
            throw ASRError::processingFailed("Missing required encoder input: " + name + ". Available inputs: " +
                                             sortedJoined(preprocessorOutput->featureNames()) +
                                             ", fallback inputs: " + sortedJoined(originalInput.featureNames()));
        }
    }
    return std::make_shared<MLDictionaryFeatureProvider>(std::move(features));
}

AsrManager::InferenceResult AsrManager::executeMLInferenceWithTimings(
    const std::vector<float>& buffer, std::optional<int> originalLength, std::optional<int> actualAudioFrames,
    TdtDecoderState& decoderState, int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
    std::optional<Language> language, std::optional<int> emitTokensAfterGlobalFrame,
    std::optional<int> initialTimeIndexOverride) {
    std::lock_guard lock(mutex_);
    const std::int64_t length = originalLength.value_or(static_cast<int>(buffer.size()));

    // A v3 window that clearly holds sound but decodes to nothing is retried from a copy of the
    // state taken before the first decode.
    std::optional<TdtDecoderState> snapshot;
    const std::int64_t m = std::min<std::int64_t>(static_cast<std::int64_t>(buffer.size()), length);
    if (asrModels_ && asrModels_->version == AsrModelVersion::v3 && m >= 32000) {
        double sum = 0;
        for (std::int64_t i = 0; i < m; ++i) {
            const float s = buffer[static_cast<std::size_t>(i)];
            sum += static_cast<double>(s * s);
        }
        const float rms = static_cast<float>(std::sqrt(sum / static_cast<double>(m)));
        if (rms >= 0.003f) snapshot = TdtDecoderState::copying(decoderState);
    }

    InferenceResult first = runInference(buffer, originalLength, actualAudioFrames, InferenceLengthPolicy{},
                                         decoderState, contextFrameAdjustment, isLastChunk, globalFrameOffset,
                                         language, emitTokensAfterGlobalFrame, initialTimeIndexOverride);
    if (!first.hypothesis.tokenIds.empty() || !first.hypothesis.withheldTokens.empty() || !snapshot) return first;

    for (const auto& policy : recoveryPolicies()) {
        TdtDecoderState retryState = TdtDecoderState::copying(*snapshot);
        InferenceResult retry = runInference(buffer, originalLength, actualAudioFrames, policy, retryState,
                                             contextFrameAdjustment, isLastChunk, globalFrameOffset, language,
                                             emitTokensAfterGlobalFrame, initialTimeIndexOverride);
        const auto& confidences = retry.hypothesis.tokenConfidences;
        if (retry.hypothesis.tokenIds.size() < 2 || confidences.empty()) continue;
        float sum = 0;
        for (float c : confidences) sum += c;
        if (sum / static_cast<float>(confidences.size()) < 0.7f) continue;
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(length) / 16000.0);
        logger_.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                     policy.description() + " length policy: " + std::to_string(retry.hypothesis.tokenIds.size()) +
                     " tokens");
        decoderState = retryState;
        return retry;
    }
    return first;
}

AsrManager::InferenceResult AsrManager::runInference(const std::vector<float>& buffer,
                                                     std::optional<int> originalLength,
                                                     std::optional<int> actualAudioFrames,
                                                     InferenceLengthPolicy policy, TdtDecoderState& decoderState,
                                                     int contextFrameAdjustment, bool isLastChunk,
                                                     int globalFrameOffset, std::optional<Language> language,
                                                     std::optional<int> emitTokensAfterGlobalFrame,
                                                     std::optional<int> initialTimeIndexOverride) {
    const std::int64_t length = originalLength.value_or(static_cast<int>(buffer.size()));
    const auto bufferSize = static_cast<std::int64_t>(buffer.size());
    std::int64_t effective = length;
    std::int64_t trimmed = 0;
    const bool trim = policy.contains(InferenceLengthPolicy::trimmedTail);
    if (trim) {
        trimmed = trimmedTailLength(length);
        effective = trimmed;
    }

    // Preprocessor input: the samples in a pooled [1, N] array and the length it may treat as audio.
    ReturnToCache pooled{sharedMLArrayCache().getArray({1, bufferSize}, MLMultiArrayDataType::float32)};
    // One row: its elements are contiguous whatever the padding after it.
    float* samples = pooled.array->mutableData<float>();
    std::memcpy(samples, buffer.data(), buffer.size() * sizeof(float));
    if (trim && trimmed < std::min(length, bufferSize)) {
        std::fill(samples + trimmed, samples + std::min(length, bufferSize), 0.0f);
    }
    auto audioLength = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    audioLength->mutableData<std::int32_t>()[0] = static_cast<std::int32_t>(
        policy.contains(InferenceLengthPolicy::preprocessorFull) ? bufferSize : effective);
    MLDictionaryFeatureProvider preprocessorInput(std::map<std::string, MLMultiArrayPtr>{
        {"audio_signal", pooled.array},
        {"audio_length", audioLength},
    });

    if (!preprocessorModel_) throw ASRError::notInitialized();
    checkCancellation();
    std::shared_ptr<const MLFeatureProvider> preprocessorOutput =
        preprocessorModel_->prediction(preprocessorInput, predictionOptions());

    std::shared_ptr<const MLFeatureProvider> output = preprocessorOutput;
    if (encoderModel_) {
        auto encoderInput = prepareEncoderInput(*encoderModel_, preprocessorOutput, preprocessorInput);
        if (policy.contains(InferenceLengthPolicy::encoderFull)) encoderInput = declaringFullMelLength(encoderInput);
        checkCancellation();
        output = encoderModel_->prediction(*encoderInput, predictionOptions());
    }
    MLMultiArrayPtr encoder = output->multiArrayValue("encoder");
    if (!encoder) throw ASRError::processingFailed("Invalid encoder output");
    MLMultiArrayPtr encoderLength = output->multiArrayValue("encoder_length");
    if (!encoderLength || encoderLength->count() < 1) throw ASRError::processingFailed("Invalid encoder output length");
    // A length counts encoder frames: never more than the output holds.
    static const platform::coreml::OutputName lengthName("Encoder", "encoder_length");
    const int sequenceLength =
        modelInteger(encoderLength, lengthName, encoder->shape().empty() ? 0 : encoder->shape().back());

    const int actualFrames = trim ? framesFor(trimmed) : actualAudioFrames.value_or(framesFor(length));
    TdtHypothesis hypothesis =
        tdtDecodeWithTimings(encoder, sequenceLength, actualFrames, decoderState, contextFrameAdjustment, isLastChunk,
                             globalFrameOffset, language, emitTokensAfterGlobalFrame, initialTimeIndexOverride);
    return {std::move(hypothesis), sequenceLength};
}

TdtHypothesis AsrManager::tdtDecodeWithTimings(const MLMultiArrayPtr& encoderOutput, int encoderSequenceLength,
                                               int actualAudioFrames, TdtDecoderState& decoderState,
                                               int contextFrameAdjustment, bool isLastChunk, int globalFrameOffset,
                                               std::optional<Language> language,
                                               std::optional<int> emitTokensAfterGlobalFrame,
                                               std::optional<int> initialTimeIndexOverride) {
    std::lock_guard lock(mutex_);
    if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
    const AsrModelVersion version = asrModels_->version;
    ASRConfig decoderConfig = config_;
    decoderConfig.tdtConfig.blankId = blankId(version);
    decoderConfig.encoderHiddenSize = encoderHiddenSize(version);

    switch (version) {
        case AsrModelVersion::v2:
        case AsrModelVersion::tdtCtc110m: {
            if (language) {
                logger_.debug(
                    "Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                    std::string(caseName(version)) + ".");
            }
            TdtDecoderV2 decoder(decoderConfig);
            return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *decoderModel_,
                                             *jointModel_, decoderState, contextFrameAdjustment, isLastChunk,
                                             globalFrameOffset, &punctuationTokenIds_, emitTokensAfterGlobalFrame,
                                             initialTimeIndexOverride);
        }
        case AsrModelVersion::v3: {
            TdtDecoderV3 decoder(decoderConfig);
            return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *decoderModel_,
                                             *jointModel_, decoderState, contextFrameAdjustment, isLastChunk,
                                             globalFrameOffset, language, &vocabulary_, &punctuationTokenIds_,
                                             emitTokensAfterGlobalFrame, initialTimeIndexOverride);
        }
        case AsrModelVersion::tdtJa: {
            if (language) {
                logger_.debug(
                    "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; "
                    "Japanese output is always kept.");
            }
            TdtDecoderV3 decoder(decoderConfig);
            return decoder.decodeWithTimings(encoderOutput, encoderSequenceLength, actualAudioFrames, *decoderModel_,
                                             *jointModel_, decoderState, contextFrameAdjustment, isLastChunk,
                                             globalFrameOffset, std::nullopt, nullptr, &punctuationTokenIds_,
                                             emitTokensAfterGlobalFrame, initialTimeIndexOverride);
        }
    }
    throw ASRError::notInitialized();
}

std::string AsrManager::convertTokensToText(const std::vector<int>& tokenIds) const {
    std::lock_guard lock(mutex_);
    if (tokenIds.empty()) return {};
    std::string text;
    for (int id : tokenIds) {
        auto it = vocabulary_.find(id);
        if (it != vocabulary_.end()) text += it->second;
    }
    return std::string(tavro::trimmedHorizontalSpace(PieceText::replacingWordMarks(text)));
}

ASRResult AsrManager::processTranscriptionResult(const std::vector<int>& tokenIds, const std::vector<int>& timestamps,
                                                 const std::vector<float>& confidences,
                                                 const std::vector<int>& tokenDurations, int,
                                                 std::int64_t audioSampleCount, double processingTime) const {
    std::lock_guard lock(mutex_);
    ASRResult result;
    result.text = convertTokensToText(tokenIds);
    result.tokenTimings = createTokenTimings(tokenIds, timestamps, confidences, tokenDurations);
    result.confidence = calculateConfidence(static_cast<int>(tokenIds.size()),
                                            tavro::trimmedWhiteSpace(result.text).empty(), confidences);
    result.duration = static_cast<double>(audioSampleCount) / static_cast<double>(config_.sampleRate);
    result.processingTime = processingTime;
    return result;
}

}  // namespace vocalith
