#include "asr/TdtDecoderV3.hpp"

#include <algorithm>
#include <cmath>

#include "asr/ASRConstants.hpp"
#include "asr/ASRError.hpp"
#include "asr/EncoderFrameView.hpp"
#include "asr/PieceText.hpp"
#include "asr/TaskCancellation.hpp"
#include "asr/TokenLanguageFilter.hpp"
#include "runtime/ANEMemoryUtils.hpp"
#include "runtime/MLArrayExtensions.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

float clampedConfidence(float probability) {
    if (!std::isfinite(probability)) return 0;
    return std::clamp(probability, 0.0f, 1.0f);
}

TdtHypothesis emptyHypothesis(const TdtDecoderState& state) {
    TdtHypothesis h;
    h.decoderState = state;
    return h;
}

// Everything one decode call allocates up front and reuses at every step.
struct WorkingArrays {
    MLMultiArrayPtr targets;
    MLMultiArrayPtr targetLength;
    MLMultiArrayPtr encoderStep;
    // The padded copy of a projection, made only for one the joint cannot take as it lies.
    MLMultiArrayPtr decoderStep;
    float* encoderDest;
    std::int64_t encoderDestStride;
    MLMultiArrayPtr tokenId;
    MLMultiArrayPtr tokenProb;
    MLMultiArrayPtr duration;
    DecoderStateBuffers spare;

    WorkingArrays(int hiddenSize, const TdtDecoderState& state)
        : targets(MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32)),
          targetLength(MLMultiArray::make({1}, MLMultiArrayDataType::int32)),
          encoderStep(ANEMemoryUtils::createAlignedArray({1, hiddenSize, 1}, MLMultiArrayDataType::float32, true)),
          encoderDest(encoderStep->mutableData<float>()),
          encoderDestStride(encoderStep->strides()[1]),
          tokenId(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)),
          tokenProb(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::float32)),
          duration(MLMultiArray::make({1, 1, 1}, MLMultiArrayDataType::int32)),
          spare(DecoderStateBuffers::matching(state)) {
        targetLength->mutableData<std::int32_t>()[0] = 1;
    }
};

}  // namespace

const std::set<int>& TdtDecoderV3::englishBlocklistIds() {
    static const std::set<int> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                   5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                   4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                   547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
    return ids;
}

const std::set<int>& TdtDecoderV3::defaultPunctuationTokenIds() {
    static const std::set<int> ids(ASRConstants::punctuationTokens.begin(), ASRConstants::punctuationTokens.end());
    return ids;
}

void TdtDecoderV3::tokenLanguageFilter(int& label, float& score, const std::optional<std::vector<int>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const Vocabulary* vocabulary,
                                       int blankId) {
    if (label == blankId || !language || !vocabulary || !topKIds || !topKLogits) return;
    if (topKIds->empty() || vocabulary->empty()) return;
    auto it = vocabulary->find(label);
    if (it == vocabulary->end()) return;
    const std::string rest = PieceText::removingWordMarks(it->second);
    if (rest.empty()) return;
    const Script wanted = script(*language);
    if (TokenLanguageFilter::matches(rest, wanted)) return;
    if (auto candidate = TokenLanguageFilter::filterTopK(*topKIds, *topKLogits, *vocabulary, wanted)) {
        label = candidate->tokenId;
        score = clampedConfidence(candidate->probability);
    }
}

void TdtDecoderV3::applyEnglishBlocklist(int& label, float& score, const std::vector<int>& topKIds,
                                         const std::vector<float>& topKLogits, const Vocabulary& vocabulary,
                                         int blankId) {
    const auto& blocklist = englishBlocklistIds();
    if (label == blankId || !blocklist.contains(label)) return;
    const std::size_t n = std::min(topKIds.size(), topKLogits.size());
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
        const int id = topKIds[i];
        if (id == blankId || blocklist.contains(id)) continue;
        auto it = vocabulary.find(id);
        if (it == vocabulary.end()) continue;
        const std::string rest = PieceText::removingWordMarks(it->second);
        if (!rest.empty() && !TokenLanguageFilter::matches(rest, Script::latin)) continue;
        if (!best || topKLogits[i] > topKLogits[*best]) best = i;
    }
    if (!best) return;
    label = topKIds[*best];
    float m = topKLogits[0];
    for (float logit : topKLogits) m = std::max(m, logit);
    double sum = 0;
    if (std::isfinite(m)) {
        for (float logit : topKLogits) sum += std::exp(static_cast<double>(logit) - m);
    }
    score = sum > 0 ? static_cast<float>(std::exp(static_cast<double>(topKLogits[*best]) - m) / sum) : 0.0f;
}

TdtHypothesis TdtDecoderV3::decodeWithTimings(const MLMultiArrayPtr& encoderOutput, int encoderSequenceLength,
                                              int actualAudioFrames, const platform::coreml::MLModel& decoderModel,
                                              const platform::coreml::MLModel& jointModel,
                                              TdtDecoderState& decoderState, int contextFrameAdjustment,
                                              bool isLastChunk, int globalFrameOffset,
                                              std::optional<Language> language, const Vocabulary* vocabulary,
                                              const std::set<int>* punctuationTokenIds,
                                              std::optional<int> emitTokensAfterGlobalFrame,
                                              std::optional<int> initialTimeIndexOverride) {
    if (encoderSequenceLength < 2) return emptyHypothesis(decoderState);

    const TdtConfig& tdt = config.tdtConfig;
    const int blankId = tdt.blankId;
    EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);
    TdtDecoderState state = decoderState;

    int t;
    if (initialTimeIndexOverride) {
        t = *initialTimeIndexOverride;
    } else if (state.timeJump) {
        t = (contextFrameAdjustment == 0 && *state.timeJump == 0)
                ? ASRConstants::standardOverlapFrames
                : std::max(0, contextFrameAdjustment + *state.timeJump);
    } else {
        t = contextFrameAdjustment;
    }
    const int length = std::min(actualAudioFrames, encoderSequenceLength);
    if (t >= length) return emptyHypothesis(decoderState);

    WorkingArrays work(config.encoderHiddenSize, state);
    ReusableJointInputProvider jointInput(work.encoderStep, work.decoderStep);
    // The steps read and back the two models' outputs by position, found here once.
    modelInference.bindModels(decoderModel, jointModel);
    struct Unbind {
        TdtModelInference& inference;
        ~Unbind() { inference.unbindModels(); }
    } unbind{modelInference};
    const bool needsTopK = language.has_value();
    const bool french = language == Language::french;
    const std::set<int>& punctuation = punctuationTokenIds ? *punctuationTokenIds : defaultPunctuationTokenIds();

    TdtHypothesis hypothesis;
    MLMultiArrayPtr projection;
    bool projectionCopied = false;

    // Writes what the decode has reached into the caller's state; also on the way out of a failure.
    const auto publishState = [&] {
        decoderState.hiddenState = state.hiddenState;
        decoderState.cellState = state.cellState;
        decoderState.predictorOutput = state.predictorOutput;
        decoderState.lastToken = state.lastToken;
    };

    const auto runPredictionNetwork = [&](int token) {
        auto step = modelInference.runDecoder(token, state, decoderModel, work.targets, work.targetLength, work.spare);
        MLMultiArrayPtr output = std::move(step.projection);
        if (!output) throw ASRError::processingFailed("Invalid decoder output");
        state = std::move(step.newState);
        state.predictorOutput = output;
        projection = std::move(output);
        projectionCopied = false;
    };

    const auto prepareProjection = [&] {
        if (!projection) runPredictionNetwork(state.lastToken.value_or(blankId));
        if (!projectionCopied) {
            jointInput.setDecoderStep(TdtModelInference::decoderStepFor(projection, work.decoderStep));
            projectionCopied = true;
        }
    };

    struct Step {
        int label;
        float confidence;
        int duration;
    };
    const auto jointStep = [&](int frame, bool filter) {
        TdtJointDecision decision =
            modelInference.runJointPrepared(frames, frame, jointModel, work.encoderDest, work.encoderDestStride,
                                            jointInput, work.tokenId, work.tokenProb, work.duration, needsTopK);
        // Ids run from 0 to the blank; one past it indexes no vocabulary entry and no embedding.
        if (decision.token > blankId)
            throw ASRError::processingFailed("Joint decision gave token id " + std::to_string(decision.token) +
                                             ", past the blank id " + std::to_string(blankId));
        Step step{decision.token, clampedConfidence(decision.probability), 0};
        if (filter && language) {
            tokenLanguageFilter(step.label, step.confidence, decision.topKIds, decision.topKLogits, language,
                                vocabulary, blankId);
            if (french && decision.topKIds && decision.topKLogits && vocabulary) {
                applyEnglishBlocklist(step.label, step.confidence, *decision.topKIds, *decision.topKLogits,
                                      *vocabulary, blankId);
            }
        }
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt.durationBins);
        return step;
    };

    const auto record = [&](int token, int globalFrame, float confidence, int duration) {
        if (!emitTokensAfterGlobalFrame || globalFrame >= *emitTokensAfterGlobalFrame) {
            hypothesis.tokenIds.push_back(token);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += confidence;
        } else {
            hypothesis.withheldTokens.push_back(token);
            hypothesis.withheldTimestamps.push_back(globalFrame);
        }
    };

    try {
        // Priming: a state that has never seen a token starts from zeros and the blank.
        if (!state.lastToken && !state.predictorOutput) {
            resetData(*state.hiddenState, 0);
            resetData(*state.cellState, 0);
            runPredictionNetwork(blankId);
        } else if (state.predictorOutput) {
            projection = state.predictorOutput;
        }

        int lastEmissionFrame = -1;
        int symbolsAtFrame = 0;
        int tokenCount = 0;

        while (t < length) {
            checkCancellation();
            prepareProjection();
            int j = std::min(t, length - 1);
            Step step = jointStep(j, true);

            const auto advance = [&](const Step& s) {
                int d = s.duration;
                if (s.label == blankId) {
                    d = std::max(1, d);
                } else if (d == 0 && t == lastEmissionFrame && symbolsAtFrame > 0) {
                    d = 1;
                }
                return d;
            };

            int duration = advance(step);
            int next = t + duration;
            j = std::min(length - 1, next);
            if (next >= length) {
                t = next;
                break;
            }
            bool windowEnded = false;
            while (step.label == blankId) {
                t = next;
                checkCancellation();
                step = jointStep(j, true);
                duration = advance(step);
                next = t + duration;
                j = std::min(length - 1, next);
                if (next >= length) {
                    t = next;
                    windowEnded = true;
                    break;
                }
            }
            if (windowEnded) break;

            // Emission of a non-blank token at frame t.
            if (++tokenCount > tdt.maxTokensPerChunk) {
                t = next;
                break;
            }
            record(step.label, globalFrameOffset + t, step.confidence, duration);
            runPredictionNetwork(step.label);
            state.lastToken = step.label;

            if (t == lastEmissionFrame) {
                ++symbolsAtFrame;
                if (symbolsAtFrame < tdt.maxSymbolsPerStep) {
                    t = next;
                    continue;
                }
            } else if (tdt.maxSymbolsPerStep > 1) {
                symbolsAtFrame = 1;
                lastEmissionFrame = t;
                t = next;
                continue;
            }
            symbolsAtFrame = 0;
            lastEmissionFrame = -1;
            t = std::min(length - 1, next + 1);
        }

        // Tail pass: a few more looks at the last frames for tokens the loop stepped over.
        if (isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) {
            const int frameCount = static_cast<int>(frames.frameCount());
            int attempts = 0;
            int blanks = 0;
            int current = state.lastToken.value_or(blankId);
            int index = t;
            while (true) {
                checkCancellation();
                if (!projection) runPredictionNetwork(current);
                prepareProjection();
                int frame;
                switch (attempts % 3) {
                    case 0: frame = std::min(frameCount - 1, index); break;
                    case 1: frame = std::min(frameCount - 1, length - 1); break;
                    default: frame = std::min(frameCount - 1, std::max(0, length - 2)); break;
                }
                Step step = jointStep(frame, false);
                if (step.label == blankId) {
                    ++blanks;
                } else {
                    record(step.label, globalFrameOffset + std::min(length - 1, index), step.confidence,
                           step.duration);
                    runPredictionNetwork(step.label);
                    state.lastToken = step.label;
                    current = step.label;
                    blanks = 0;
                }
                index = std::min(length, index + std::max(1, step.duration));
                ++attempts;
                if (attempts >= tdt.maxSymbolsPerStep || blanks >= tdt.consecutiveBlankLimit) break;
            }
        }
        if (isLastChunk) state.predictorOutput = nullptr;
    } catch (...) {
        publishState();
        throw;
    }

    publishState();
    if (decoderState.lastToken && punctuation.contains(*decoderState.lastToken)) decoderState.predictorOutput = nullptr;
    if (isLastChunk) {
        decoderState.timeJump.reset();
    } else {
        decoderState.timeJump = t - length;
    }
    hypothesis.decoderState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;
    return hypothesis;
}

}  // namespace vocalith
