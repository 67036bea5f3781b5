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

// The first frame to decode: an explicit override, else where the last window's jump lands.
int startFrame(const TdtDecoderState& state, int contextFrameAdjustment, std::optional<int> override) {
    if (override) return *override;
    if (!state.timeJump) return contextFrameAdjustment;
    return (contextFrameAdjustment == 0 && *state.timeJump == 0) ? ASRConstants::standardOverlapFrames
                                                                 : std::max(0, contextFrameAdjustment + *state.timeJump);
}

// Where the decoded tokens go: their global frames, the frame before which they are withheld, and
// the language filter.
struct EmitRules {
    int globalFrameOffset;
    std::optional<int> emitTokensAfterGlobalFrame;
    std::optional<Language> language;
    const Vocabulary* vocabulary;
};

// One decode call: the models, the working arrays, the state it has reached and the hypothesis it
// builds. Its steps stay in this file so the per-frame calls inline as the lambdas they were.
class DecodeRun {
public:
    TdtDecoderState state;
    TdtHypothesis hypothesis;

    DecodeRun(TdtDecoderV3& decoder, const EncoderFrameView& frames, int length,
              const platform::coreml::MLModel& decoderModel, const platform::coreml::MLModel& jointModel,
              const TdtDecoderState& start, EmitRules rules)
        : state(start),
          decoder_(decoder),
          tdt_(decoder.config.tdtConfig),
          blankId_(tdt_.blankId),
          frames_(frames),
          length_(length),
          decoderModel_(decoderModel),
          jointModel_(jointModel),
          rules_(rules),
          work_(decoder.config.encoderHiddenSize, state),
          jointInput_(work_.encoderStep, work_.decoderStep),
          needsTopK_(rules.language.has_value()),
          french_(rules.language == Language::french) {}

    // Writes what the decode has reached into the caller's state; also on the way out of a failure.
    void publishState(TdtDecoderState& out) const {
        out.hiddenState = state.hiddenState;
        out.cellState = state.cellState;
        out.predictorOutput = state.predictorOutput;
        out.lastToken = state.lastToken;
    }

    // A state that has never seen a token starts from zeros and the blank.
    void prime() {
        if (!state.lastToken && !state.predictorOutput) {
            resetData(*state.hiddenState, 0);
            resetData(*state.cellState, 0);
            runPredictionNetwork(blankId_);
        } else if (state.predictorOutput) {
            projection_ = state.predictorOutput;
        }
    }

    // The greedy loop over frames [t, length); returns the frame it stopped at.
    int decodeFrames(int t) {
        int lastEmissionFrame = -1;
        int symbolsAtFrame = 0;
        int tokenCount = 0;
        const auto advance = [&](const Step& s) {
            if (s.label == blankId_) return std::max(1, s.duration);
            if (s.duration == 0 && t == lastEmissionFrame && symbolsAtFrame > 0) return 1;
            return s.duration;
        };

        while (t < length_) {
            checkCancellation();
            prepareProjection();
            Step step = jointStep(std::min(t, length_ - 1), true);
            int duration = advance(step);
            int next = t + duration;
            if (next >= length_) return next;
            // A run of blanks moves on to where each one's duration points.
            while (step.label == blankId_) {
                t = next;
                checkCancellation();
                step = jointStep(std::min(length_ - 1, next), true);
                duration = advance(step);
                next = t + duration;
                if (next >= length_) return next;
            }

            // Emission of a non-blank token at frame t.
            if (++tokenCount > tdt_.maxTokensPerChunk) return next;
            emit(step, rules_.globalFrameOffset + t, duration);

            if (t == lastEmissionFrame) {
                ++symbolsAtFrame;
                if (symbolsAtFrame < tdt_.maxSymbolsPerStep) {
                    t = next;
                    continue;
                }
            } else if (tdt_.maxSymbolsPerStep > 1) {
                symbolsAtFrame = 1;
                lastEmissionFrame = t;
                t = next;
                continue;
            }
            symbolsAtFrame = 0;
            lastEmissionFrame = -1;
            t = std::min(length_ - 1, next + 1);
        }
        return t;
    }

    // A few more looks at the last frames for tokens the loop stepped over.
    void tailPass(int t) {
        const int frameCount = static_cast<int>(frames_.frameCount());
        int attempts = 0;
        int blanks = 0;
        int current = state.lastToken.value_or(blankId_);
        int index = t;
        while (true) {
            checkCancellation();
            if (!projection_) runPredictionNetwork(current);
            prepareProjection();
            int frame;
            switch (attempts % 3) {
                case 0: frame = std::min(frameCount - 1, index); break;
                case 1: frame = std::min(frameCount - 1, length_ - 1); break;
                default: frame = std::min(frameCount - 1, std::max(0, length_ - 2)); break;
            }
            Step step = jointStep(frame, false);
            if (step.label == blankId_) {
                ++blanks;
            } else {
                emit(step, rules_.globalFrameOffset + std::min(length_ - 1, index), step.duration);
                current = step.label;
                blanks = 0;
            }
            index = std::min(length_, index + std::max(1, step.duration));
            ++attempts;
            if (attempts >= tdt_.maxSymbolsPerStep || blanks >= tdt_.consecutiveBlankLimit) break;
        }
    }

private:
    struct Step {
        int label;
        float confidence;
        int duration;
    };

    void runPredictionNetwork(int token) {
        auto step = decoder_.modelInference.runDecoder(token, state, decoderModel_, work_.targets, work_.targetLength,
                                                       work_.spare);
        MLMultiArrayPtr output = std::move(step.projection);
        if (!output) throw ASRError::processingFailed("Invalid decoder output");
        state = std::move(step.newState);
        state.predictorOutput = output;
        projection_ = std::move(output);
        projectionCopied_ = false;
    }

    void prepareProjection() {
        if (!projection_) runPredictionNetwork(state.lastToken.value_or(blankId_));
        if (!projectionCopied_) {
            jointInput_.setDecoderStep(TdtModelInference::decoderStepFor(projection_, work_.decoderStep));
            projectionCopied_ = true;
        }
    }

    Step jointStep(int frame, bool filter) {
        TdtJointDecision decision = decoder_.modelInference.runJointPrepared(
            frames_, frame, jointModel_, work_.encoderDest, work_.encoderDestStride, jointInput_, work_.tokenId,
            work_.tokenProb, work_.duration, needsTopK_);
        // Ids run from 0 to the blank; one past it indexes no vocabulary entry and no embedding.
        if (decision.token > blankId_)
            throw ASRError::processingFailed("Joint decision gave token id " + std::to_string(decision.token) +
                                             ", past the blank id " + std::to_string(blankId_));
        Step step{decision.token, clampedConfidence(decision.probability), 0};
        if (filter && rules_.language) {
            TdtDecoderV3::tokenLanguageFilter(step.label, step.confidence, decision.topKIds, decision.topKLogits,
                                              rules_.language, rules_.vocabulary, blankId_);
            if (french_ && decision.topKIds && decision.topKLogits && rules_.vocabulary) {
                TdtDecoderV3::applyEnglishBlocklist(step.label, step.confidence, *decision.topKIds,
                                                    *decision.topKLogits, *rules_.vocabulary, blankId_);
            }
        }
        step.duration = TdtDurationMapping::mapDurationBin(decision.durationBin, tdt_.durationBins);
        return step;
    }

    // Records a non-blank token (or withholds it) and feeds it to the prediction network.
    void emit(const Step& step, int globalFrame, int duration) {
        if (!rules_.emitTokensAfterGlobalFrame || globalFrame >= *rules_.emitTokensAfterGlobalFrame) {
            hypothesis.tokenIds.push_back(step.label);
            hypothesis.timestamps.push_back(globalFrame);
            hypothesis.tokenConfidences.push_back(step.confidence);
            hypothesis.tokenDurations.push_back(duration);
            hypothesis.score += step.confidence;
        } else {
            hypothesis.withheldTokens.push_back(step.label);
            hypothesis.withheldTimestamps.push_back(globalFrame);
        }
        runPredictionNetwork(step.label);
        state.lastToken = step.label;
    }

    TdtDecoderV3& decoder_;
    const TdtConfig& tdt_;
    const int blankId_;
    const EncoderFrameView& frames_;
    const int length_;
    const platform::coreml::MLModel& decoderModel_;
    const platform::coreml::MLModel& jointModel_;
    const EmitRules rules_;
    WorkingArrays work_;
    ReusableJointInputProvider jointInput_;
    const bool needsTopK_;
    const bool french_;
    MLMultiArrayPtr projection_;
    bool projectionCopied_ = false;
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

    EncoderFrameView frames(encoderOutput, encoderSequenceLength, config.encoderHiddenSize);
    int t = startFrame(decoderState, contextFrameAdjustment, initialTimeIndexOverride);
    const int length = std::min(actualAudioFrames, encoderSequenceLength);
    if (t >= length) return emptyHypothesis(decoderState);

    DecodeRun run(*this, frames, length, decoderModel, jointModel, decoderState,
                  {globalFrameOffset, emitTokensAfterGlobalFrame, language, vocabulary});
    // The steps read and back the two models' outputs by position, found here once.
    modelInference.bindModels(decoderModel, jointModel);
    struct Unbind {
        TdtModelInference& inference;
        ~Unbind() { inference.unbindModels(); }
    } unbind{modelInference};

    try {
        run.prime();
        t = run.decodeFrames(t);
        const TdtConfig& tdt = config.tdtConfig;
        if (isLastChunk && tdt.maxSymbolsPerStep >= 1 && tdt.consecutiveBlankLimit >= 1) run.tailPass(t);
        if (isLastChunk) run.state.predictorOutput = nullptr;
    } catch (...) {
        run.publishState(decoderState);
        throw;
    }

    run.publishState(decoderState);
    const std::set<int>& punctuation = punctuationTokenIds ? *punctuationTokenIds : defaultPunctuationTokenIds();
    if (decoderState.lastToken && punctuation.contains(*decoderState.lastToken)) decoderState.predictorOutput = nullptr;
    if (isLastChunk) {
        decoderState.timeJump.reset();
    } else {
        decoderState.timeJump = t - length;
    }
    TdtHypothesis hypothesis = std::move(run.hypothesis);
    hypothesis.decoderState = decoderState;
    hypothesis.lastToken = decoderState.lastToken;
    return hypothesis;
}

}  // namespace vocalith
