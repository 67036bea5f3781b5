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
    array->data<std::int32_t>()[0] = value;
    return array;
}

MLMultiArrayPtr requireOutput(const MLFeatureProvider& output, const std::string& name) {
    auto array = output.multiArrayValue(name);
    if (!array) throw RnntDecoderError::missingOutput(name);
    return array;
}

std::int32_t firstToken(const MLMultiArray& tokenArray) {
    if (tokenArray.count() < 1) throw RnntDecoderError::missingOutput("token_id");
    // Borrowed for the call: the caller holds the array.
    const MLMultiArrayPtr borrowed(MLMultiArrayPtr{}, const_cast<MLMultiArray*>(&tokenArray));
    return static_cast<std::int32_t>(modelInteger(borrowed, "RNNT joint", "token_id"));
}

// One element the caller's indices reach: the shape was checked by the reader, the value must be finite.
float finiteAt(const MLMultiArray& array, const std::array<std::int64_t, 3>& index, const char* model, const char* name) {
    const double v = array.value(index);
    if (!std::isfinite(v)) {
        throw ASRError::processingFailed(std::string(model) + ": output \"" + name + "\" holds a value that is not finite");
    }
    return static_cast<float>(v);
}

// The reader's shape check without reading the whole array: a step reads one frame of it.
void requireShape(const MLMultiArray& array, std::initializer_list<platform::coreml::DimRule> rules, const char* model,
                  const char* name) {
    const MLMultiArrayPtr borrowed(MLMultiArrayPtr{}, const_cast<MLMultiArray*>(&array));
    try {
        platform::coreml::ModelOutput(borrowed, model, name).require(rules);
        if (array.dataType() == MLMultiArrayDataType::int32) throw platform::coreml::ModelOutput(borrowed, model, name).refusal("a float element type");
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

MLMultiArrayPtr RnntDecoder::extractEncoderStep(const MLMultiArray& encoderOutput, std::int64_t timeIndex,
                                                std::int64_t hiddenDim) {
    requireShape(encoderOutput, {1, platform::coreml::atLeast(hiddenDim), platform::coreml::atLeast(timeIndex + 1)},
                 "RNNT encoder", "encoder");
    auto step = MLMultiArray::make({1, hiddenDim, 1}, MLMultiArrayDataType::float32);
    float* out = step->data<float>();
    for (std::int64_t h = 0; h < hiddenDim; ++h) out[h] = finiteAt(encoderOutput, {0, h, timeIndex}, "RNNT encoder", "encoder");
    return step;
}

MLMultiArrayPtr RnntDecoder::sliceDecoderStep(const MLMultiArrayPtr& decoderOut) {
    const auto& shape = decoderOut->shape();
    if (shape.size() != 3 || shape[2] < 2) return decoderOut;
    const std::int64_t d = shape[1];
    const std::int64_t last = shape[2] - 1;
    requireShape(*decoderOut, {1, platform::coreml::anyDim, platform::coreml::anyDim}, "RNNT decoder", "decoder_output");
    auto step = MLMultiArray::make({1, d, 1}, MLMultiArrayDataType::float32);
    float* out = step->data<float>();
    for (std::int64_t i = 0; i < d; ++i) out[i] = finiteAt(*decoderOut, {0, i, last}, "RNNT decoder", "decoder_output");
    return step;
}

RnntDecoder::StepResult RnntDecoder::runReferenceStep(const State& state, const MLMultiArrayPtr& encoderStep) const {
    MLDictionaryFeatureProvider decoderInput(std::map<std::string, MLMultiArrayPtr>{
        {"targets", int32Scalar({1, 1}, state.lastToken)},
        {"target_length", int32Scalar({1}, 1)},
        {"h_in", state.hState},
        {"c_in", state.cState},
    });
    auto decoderOutput = decoderModel_->prediction(decoderInput);
    auto decoderOut = requireOutput(*decoderOutput, "decoder");
    auto decoderStep = sliceDecoderStep(decoderOut);

    MLDictionaryFeatureProvider jointInput(std::map<std::string, MLMultiArrayPtr>{
        {"encoder_step", encoderStep},
        {"decoder_step", decoderStep},
    });
    auto jointOutput = jointModel_->prediction(jointInput);
    auto token = requireOutput(*jointOutput, "token_id");
    auto h = requireOutput(*decoderOutput, "h_out");
    auto c = requireOutput(*decoderOutput, "c_out");
    return {firstToken(*token), std::move(h), std::move(c)};
}

RnntDecoder::StepResult RnntDecoder::runFusedStep(const State& state, const MLMultiArrayPtr& encoderStep) const {
    MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArrayPtr>{
        {"targets", int32Scalar({1, 1}, state.lastToken)},
        {"h_in", state.hState},
        {"c_in", state.cState},
        {"encoder_step", encoderStep},
    });
    auto output = fusedModel_->prediction(input);
    auto token = requireOutput(*output, "token_id");
    auto h = requireOutput(*output, "h_out");
    auto c = requireOutput(*output, "c_out");
    return {firstToken(*token), std::move(h), std::move(c)};
}

DecodeResult RnntDecoder::decodeWithEOU(const MLMultiArray& encoderOutput, int /*timeOffset*/, int skipFrames,
                                        std::optional<int> validOutLen) {
    const auto& shape = encoderOutput.shape();
    if (shape.size() != 3 || shape[0] < 1) {
        throw MLModelError(MLModelError::Code::featureType, "encoder output must have shape [1, H, T]");
    }
    const std::int64_t frames = shape[2];
    const std::int64_t hidden = shape[1];
    std::int64_t end = frames;
    if (validOutLen && *validOutLen < frames) end = std::max<std::int64_t>(*validOutLen, 0);

    DecodeResult result;
    State working = state_;
    for (std::int64_t t = std::max(skipFrames, 0); t < end; ++t) {
        auto encoderStep = extractEncoderStep(encoderOutput, t, hidden);
        for (int symbol = 0; symbol < maxSymbolsPerStep; ++symbol) {
            StepResult step = fusedModel_ ? runFusedStep(working, encoderStep) : runReferenceStep(working, encoderStep);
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
