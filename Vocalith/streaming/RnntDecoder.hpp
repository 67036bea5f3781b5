#pragma once
// Greedy RNN-T decoding of one chunk of the end-of-utterance model: a prediction network and a
// joint network that returns the chosen token (or one fused model doing both), at most two
// symbols per encoder frame, stopping at the end-of-utterance token. The recurrent state and the
// last token carry over from chunk to chunk. Not thread-safe: its owner serialises the calls.
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

class RnntDecoderError : public std::runtime_error {
public:
    enum class Case { missingOutput };

    static RnntDecoderError missingOutput(const std::string& name) {
        return RnntDecoderError("RNNT decoder missing expected output: " + name, name);
    }
    Case errorCase() const { return Case::missingOutput; }
    const std::string& outputName() const { return name_; }

private:
    RnntDecoderError(const std::string& text, std::string name) : std::runtime_error(text), name_(std::move(name)) {}
    std::string name_;
};

struct DecodeResult {
    std::vector<int> tokenIds;     // emitted text tokens in order
    std::vector<int> tokenFrames;  // encoder frame of each token
    bool eouDetected = false;      // the end-of-utterance token was chosen
};

class RnntDecoder {
public:
    using ModelPtr = std::shared_ptr<platform::coreml::MLModel>;

    // The prediction state and last token; a decode works on a copy and commits it only when the
    // whole chunk decoded, so a failed chunk can be retried from the state before it.
    struct State {
        platform::coreml::MLMultiArrayPtr hState;
        platform::coreml::MLMultiArrayPtr cState;
        std::int32_t lastToken = 0;
    };

    RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel = nullptr);

    // Zero states and the blank as last token.
    void resetState();

    // Decodes frames skipFrames .. min(T, validOutLen) - 1 of an encoder output [1, H, T].
    // `timeOffset` is accepted for callers that track it and is not used. Throws the model's error
    // or RnntDecoderError; the state is left as it was before the call when it throws.
    DecodeResult decodeWithEOU(const platform::coreml::MLMultiArray& encoderOutput, int timeOffset, int skipFrames,
                               std::optional<int> validOutLen);

    const State& state() const { return state_; }
    void restoreState(State state) { state_ = std::move(state); }
    bool usesFusedModel() const { return fusedModel_ != nullptr; }

    static constexpr std::int32_t blankId = 1026;
    static constexpr std::int32_t eouId = 1024;
    static constexpr int maxSymbolsPerStep = 2;
    static constexpr int hiddenSize = 640;
    static constexpr int layers = 1;

    static platform::coreml::MLMultiArrayPtr makeZeroState(int layers, int hiddenSize);

private:
    struct StepResult {
        std::int32_t token;
        platform::coreml::MLMultiArrayPtr h;
        platform::coreml::MLMultiArrayPtr c;
    };
    // The inputs one chunk's steps refill: the last token, its length, the frame and the decoder step.
    struct StepBuffers {
        platform::coreml::MLMultiArrayPtr targets;
        platform::coreml::MLMultiArrayPtr targetLength;
        platform::coreml::MLMultiArrayPtr encoderStep;
        platform::coreml::MLMultiArrayPtr decoderStep;
    };

    static void extractEncoderStep(const platform::coreml::OutputValues<float>& encoderOutput, std::int64_t timeIndex,
                                   platform::coreml::MLMultiArrayPtr& step);
    // The decoder output's last step: the output itself when it is one, else copied into `step`.
    static platform::coreml::MLMultiArrayPtr sliceDecoderStep(const platform::coreml::MLMultiArrayPtr& decoderOut,
                                                              platform::coreml::MLMultiArrayPtr& step);
    StepResult runReferenceStep(const State& state, const platform::coreml::MLMultiArrayPtr& encoderStep,
                                StepBuffers& buffers) const;
    StepResult runFusedStep(const State& state, const platform::coreml::MLMultiArrayPtr& encoderStep,
                            StepBuffers& buffers) const;

    ModelPtr decoderModel_;
    ModelPtr jointModel_;
    ModelPtr fusedModel_;
    State state_;
};

}  // namespace vocalith
