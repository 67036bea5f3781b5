#include "streaming/RnntDecoder.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>

#include "asr/ASRError.hpp"
#include "asr/NumericCast.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModelError.hpp"
#include "coreml/ModelOutput.hpp"

namespace vocalith {

using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLFeatureProvider;
using platform::coreml::MLModelError;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {

MLMultiArrayPtr int32Scalar(const platform::coreml::Shape& shape, std::int32_t value) {
    auto array = MLMultiArray::make(shape, MLMultiArrayDataType::int32);
    array->mutableData<std::int32_t>()[0] = value;
    return array;
}

MLMultiArrayPtr requireOutput(const MLFeatureProvider& output, const std::string& name) {
    auto array = output.multiArrayValue(name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return array;
}

using platform::coreml::OutputName;

std::int32_t firstToken(const MLMultiArrayPtr& tokenArray) {
    static const OutputName name("RNNT joint", "token_id");
    if (tokenArray->count() < 1) throw RnntDecoderError::missingOutput("token_id");
    // Ids past the blank name no vocabulary entry.
    return static_cast<std::int32_t>(modelInteger(tokenArray, name, RnntDecoder::blankId));
}

// A recurrent state handed back for the next step: finite, and of the shape and kind of the one it
// replaces, or the next prediction would be refused by the runtime instead of by us. Another float
// type is still a state the runtime converts; an integer one is not.
MLMultiArrayPtr nextState(const MLFeatureProvider& output, const OutputName& name, const MLMultiArrayPtr& previous) {
    auto array = requireOutput(output, name.output());
    try {
        const platform::coreml::ModelOutput state(array, name);
        if (previous) {
            state.requireLike(*previous);
        } else if (array->dataType() != MLMultiArrayDataType::int32) {
            (void)state.values<float>(platform::coreml::Finite::required);
        }
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
    return array;
}

// The floats of an output the decode indexes, of the shape it indexes, all finite.
platform::coreml::OutputValues<float> finiteFloats(const platform::coreml::ModelOutput& output,
                                                   std::initializer_list<platform::coreml::DimRule> rules) {
    try {
        return output.values<float>(rules, platform::coreml::Finite::required);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

// A [1, d, 1] float step input, kept when it already is one.
void ensureStep(MLMultiArrayPtr& step, std::int64_t d) {
    if (!step || step->shape()[1] != d) step = MLMultiArray::make({1, d, 1}, MLMultiArrayDataType::float32);
}

// Column `column` of a [1, D, >column] output into the [1, D, 1] step.
void columnStep(const platform::coreml::OutputValues<float>& values, std::int64_t column, MLMultiArrayPtr& step) {
    ensureStep(step, values.dim(1));
    try {
        values.copyLine({0, 0, column}, 1, values.dim(1), step->mutableData<float>());
    } catch (const platform::coreml::ModelOutputError& e) {
        throw ASRError::processingFailed(e.what());
    }
}

}  // namespace

RnntDecoder::RnntDecoder(ModelPtr decoderModel, ModelPtr jointModel, ModelPtr fusedModel)
    : decoderModel_(std::move(decoderModel)), jointModel_(std::move(jointModel)), fusedModel_(std::move(fusedModel)) {
    if (!decoderModel_ || !jointModel_) {
        throw MLModelError(MLModelError::Code::parameters, "RNNT decoder needs a decoder and a joint model");
    }
    resetState();
}

MLMultiArrayPtr RnntDecoder::makeZeroState(int layerCount, int hidden) {
    return MLMultiArray::make({layerCount, 1, hidden}, MLMultiArrayDataType::float32);
}

void RnntDecoder::resetState() {
    state_.hState = makeZeroState(layers, hiddenSize);
    state_.cState = makeZeroState(layers, hiddenSize);
    state_.lastToken = blankId;
}

void RnntDecoder::extractEncoderStep(const platform::coreml::OutputValues<float>& encoderOutput, std::int64_t timeIndex,
                                     MLMultiArrayPtr& step) {
    columnStep(encoderOutput, timeIndex, step);
}

MLMultiArrayPtr RnntDecoder::sliceDecoderStep(const MLMultiArrayPtr& decoderOut, MLMultiArrayPtr& step) {
    static const OutputName name("RNNT decoder", "decoder_output");
    const auto& shape = decoderOut->shape();
    if (shape.size() != 3 || shape[2] < 2) {
        // Already one step: it goes to the joint as it is, so it must be one.
        finiteFloats(platform::coreml::ModelOutput(decoderOut, name), {1, platform::coreml::anyDim, 1});
        return decoderOut;
    }
    const auto values =
        finiteFloats(platform::coreml::ModelOutput(decoderOut, name), {1, platform::coreml::anyDim, platform::coreml::anyDim});
    columnStep(values, shape[2] - 1, step);
    return step;
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const State& state, const MLMultiArrayPtr& encoderStep,
                                                      StepBuffers& buffers) const {
    static const OutputName hName("RNNT decoder", "h_out"), cName("RNNT decoder", "c_out");
    buffers.targets->mutableData<std::int32_t>()[0] = state.lastToken;
    MLDictionaryFeatureProvider decoderInput(std::map<std::string, MLMultiArrayPtr>{
        {"targets", buffers.targets},
        {"target_length", buffers.targetLength},
        {"h_in", state.hState},
        {"c_in", state.cState},
    });
    auto decoderOutput = decoderModel_->prediction(decoderInput);
    auto decoderOut = requireOutput(*decoderOutput, "decoder");
    auto decoderStep = sliceDecoderStep(decoderOut, buffers.decoderStep);

    MLDictionaryFeatureProvider jointInput(std::map<std::string, MLMultiArrayPtr>{
        {"encoder_step", encoderStep},
        {"decoder_step", decoderStep},
    });
    auto jointOutput = jointModel_->prediction(jointInput);
    auto token = requireOutput(*jointOutput, "token_id");
    auto h = nextState(*decoderOutput, hName, state.hState);
    auto c = nextState(*decoderOutput, cName, state.cState);
    return {firstToken(token), std::move(h), std::move(c)};
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(const State& state, const MLMultiArrayPtr& encoderStep,
                                                  StepBuffers& buffers) const {
    static const OutputName hName("RNNT decoder", "h_out"), cName("RNNT decoder", "c_out");
    buffers.targets->mutableData<std::int32_t>()[0] = state.lastToken;
    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"targets", buffers.targets},
        {"h_in", state.hState},
        {"c_in", state.cState},
        {"encoder_step", encoderStep},
    });
    auto output = fusedModel_->prediction(input);
    auto token = requireOutput(*output, "token_id");
    auto h = nextState(*output, hName, state.hState);
    auto c = nextState(*output, cName, state.cState);
    return {firstToken(token), std::move(h), std::move(c)};
}

DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, int /*timeOffset*/, int skipFrames,
                                        std::optional<int> validOutLen) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3 || shape[0] < 1) {
        throw MLModelError(MLModelError::Code::featureType, "encoder output must have shape [1, H, T]");
    }
    const std::int64_t frames = shape[2];
    std::int64_t end = frames;
    if (validOutLen && *validOutLen < frames) end = std::max<std::int64_t>(*validOutLen, 0);

    DecodeResult result;
    const std::int64_t first = std::max(skipFrames, 0);
    if (first >= end) return result;
    // Read once for the whole chunk: every frame it decodes feeds the joint.
    static const OutputName encoderName("RNNT encoder", "encoder");
    const auto encoded = finiteFloats(platform::coreml::ModelOutput(encoderOutput, encoderName),
                                      {1, platform::coreml::anyDim, platform::coreml::atLeast(end)});
    State working = state_;
    // The step inputs are refilled in place: each prediction reads them before the next is written.
    StepBuffers buffers{int32Scalar({1, 1}, 0), int32Scalar({1}, 1), nullptr, nullptr};
    for (std::int64_t t = first; t < end; ++t) {
        extractEncoderStep(encoded, t, buffers.encoderStep);
        const MLMultiArrayPtr& encoderStep = buffers.encoderStep;
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            StepResult step = fusedModel_ ? runFusedStep(working, encoderStep, buffers)
                                          : runReferenceStep(working, encoderStep, buffers);
            if (step.token == eouId) {
                result.eouDetected = true;
                state_ = std::move(working);
                return result;
            }
            if (step.token == blankId) break;
            result.tokenIds.push_back(step.token);
            result.tokenFrames.push_back(static_cast<int>(t));
            working.lastToken = step.token;
            working.hState = std::move(step.h);
            working.cState = std::move(step.c);
        }
    }
    state_ = std::move(working);
    return result;
}

}  // namespace vocalith
