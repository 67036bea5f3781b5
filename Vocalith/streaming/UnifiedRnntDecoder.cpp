#include "streaming/UnifiedRnntDecoder.hpp"

#include <cmath>
#include <limits>
#include <stdexcept>

#include "asr/ASRError.hpp"
#include "asr/NumericCast.hpp"
#include "coreml/CheckedValues.hpp"
#include "streaming/UnifiedFeatureProviders.hpp"

namespace vocalith {

using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::MLMultiArrayPtr;

namespace {
std::int32_t blankOf(const UnifiedConfig& config) {
    if (config.blankIdx < std::numeric_limits<std::int32_t>::min() ||
        config.blankIdx > std::numeric_limits<std::int32_t>::max()) {
        throw std::invalid_argument("blank id outside the 32-bit range");
    }
    return static_cast<std::int32_t>(config.blankIdx);
}
}  // namespace

UnifiedRnntDecoder::UnifiedRnntDecoder(std::shared_ptr<platform::coreml::MLModel> decoderModel,
                                       std::shared_ptr<platform::coreml::MLModel> jointDecisionModel,
                                       UnifiedConfig config)
    : decoderModel_(std::move(decoderModel)),
      jointDecisionModel_(std::move(jointDecisionModel)),
      config_(config),
      lastToken_(blankOf(config)) {
    resetToZeroState();
}

MLMultiArrayPtr UnifiedRnntDecoder::zeroState() const {
    return MLMultiArray::make({config_.decoderLayers, 1, config_.decoderHidden}, MLMultiArrayDataType::float32);
}

void UnifiedRnntDecoder::resetToZeroState() {
    hState_ = zeroState();
    cState_ = zeroState();
    lastToken_ = blankOf(config_);
}

UnifiedRnntDecoder::DecoderStep UnifiedRnntDecoder::runDecoder(std::int32_t token, const MLMultiArrayPtr& h,
                                                               const MLMultiArrayPtr& c) const {
    auto targets = MLMultiArray::make({1, 1}, MLMultiArrayDataType::int32);
    targets->mutableData<std::int32_t>()[0] = token;
    auto length = MLMultiArray::make({1}, MLMultiArrayDataType::int32);
    length->mutableData<std::int32_t>()[0] = 1;
    UnifiedDecoderFeatureProvider input(targets, length, h, c);
    auto out = decoderModel_->prediction(input);
    DecoderStep step{out->multiArrayValue("decoder"), out->multiArrayValue("h_out"), out->multiArrayValue("c_out")};
    if (!step.output || !step.h || !step.c) throw ASRError::processingFailed("Unified decoder failed");
    return step;
}

void UnifiedRnntDecoder::fillEncoderStep(MLMultiArray& step, const platform::coreml::OutputValues<float>& encoded,
                                         std::int64_t timeIndex) {
    const std::int64_t hidden = encoded.dim(1);
    if (hidden > 0) encoded.copyLine({0, 0, timeIndex}, 1, hidden, step.mutableData<float>());
}

std::vector<UnifiedRnntDecoder::Emission> UnifiedRnntDecoder::decode(const MLMultiArray& encoded,
                                                                     std::pair<std::int64_t, std::int64_t> frameRange,
                                                                     std::int64_t globalFrameOffset) {
    const std::int32_t blank = blankOf(config_);
    const auto& shape = encoded.shape();
    if (shape.size() != 3 || frameRange.first < 0 || frameRange.second > shape[2]) {
        if (frameRange.second > frameRange.first) {
            throw ASRError::processingFailed("Unified encoder output does not cover the frames to decode");
        }
    }
    // Read once for the whole range, of the shape the steps index; every frame feeds the joint.
    platform::coreml::OutputValues<float> frames;
    if (frameRange.second > frameRange.first) {
        try {
            static const platform::coreml::OutputName encoderName("Unified encoder", "encoder");
            frames = platform::coreml::ModelOutput(encoded, encoderName)
                         .values<float>({1, platform::coreml::anyDim, platform::coreml::atLeast(frameRange.second)},
                                        platform::coreml::Finite::required);
        } catch (const platform::coreml::ModelOutputError& e) {
            throw ASRError::processingFailed(e.what());
        }
    }
    auto current = runDecoder(lastToken_, hState_, cState_);
    MLMultiArrayPtr hBefore = hState_, cBefore = cState_;
    std::int32_t last = lastToken_;
    std::vector<Emission> emissions;
    static const platform::coreml::OutputName tokenName("Unified joint decision", "token_id");
    static const platform::coreml::OutputName probName("Unified joint decision", "token_prob");
    // One frame goes in at a time; its array is refilled for each frame.
    MLMultiArrayPtr encoderStep;
    if (frameRange.second > frameRange.first) {
        encoderStep = MLMultiArray::make({1, frames.dim(1), 1}, MLMultiArrayDataType::float32);
    }
    for (std::int64_t t = frameRange.first; t < frameRange.second; ++t) {
        fillEncoderStep(*encoderStep, frames, t);
        for (std::int64_t symbol = 0; symbol < config_.maxSymbolsPerFrame; ++symbol) {
            UnifiedJointDecisionFeatureProvider input(encoderStep, current.output);
            auto out = jointDecisionModel_->prediction(input);
            auto tokenArray = out->multiArrayValue("token_id");
            if (!tokenArray || tokenArray->count() < 1) {
                throw ASRError::processingFailed("Unified joint decision missing token_id");
            }
            // Ids past the blank name no vocabulary entry.
            const auto token =
                static_cast<std::int32_t>(modelInteger(tokenArray, tokenName, blank));
            if (token == blank) break;
            auto probArray = out->multiArrayValue("token_prob");
            float prob = 0.0f;
            if (probArray && probArray->count() > 0) {
                try {
                    prob = platform::coreml::floatsWithin(platform::coreml::ModelOutput(probArray, probName), 0.0f, 1.0f,
                                                          "a probability")
                               .flat(0);
                } catch (const platform::coreml::ModelOutputError& e) {
                    throw ASRError::processingFailed(e.what());
                }
            }
            emissions.push_back({token, globalFrameOffset + t, prob});
            hBefore = current.h;
            cBefore = current.c;
            current = runDecoder(token, current.h, current.c);
            last = token;
        }
    }
    // Keep the state from before the last token, so the next call's first run reproduces the
    // current decoder output.
    lastToken_ = last;
    hState_ = hBefore;
    cState_ = cBefore;
    return emissions;
}

}  // namespace vocalith
