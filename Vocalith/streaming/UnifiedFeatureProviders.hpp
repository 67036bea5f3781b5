#pragma once
// The named inputs of the unified encoder, prediction network and joint decision.
#include <set>
#include <string>

#include "coreml/MLFeatureProvider.hpp"

namespace vocalith {

class UnifiedEncoderFeatureProvider final : public platform::coreml::MLFeatureProvider {
public:
    UnifiedEncoderFeatureProvider(platform::coreml::MLMultiArrayPtr mel, platform::coreml::MLMultiArrayPtr melLength)
        : mel(std::move(mel)), melLength(std::move(melLength)) {}
    std::set<std::string> featureNames() const override { return {"mel", "mel_length"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == "mel") return platform::coreml::MLFeatureValue::fromMultiArray(mel);
        if (name == "mel_length") return platform::coreml::MLFeatureValue::fromMultiArray(melLength);
        return std::nullopt;
    }
    platform::coreml::MLMultiArrayPtr mel, melLength;
};

class UnifiedDecoderFeatureProvider final : public platform::coreml::MLFeatureProvider {
public:
    UnifiedDecoderFeatureProvider(platform::coreml::MLMultiArrayPtr targets, platform::coreml::MLMultiArrayPtr targetLength,
                                  platform::coreml::MLMultiArrayPtr hIn, platform::coreml::MLMultiArrayPtr cIn)
        : hIn(std::move(hIn)), cIn(std::move(cIn)), targets(std::move(targets)), targetLength(std::move(targetLength)) {}
    std::set<std::string> featureNames() const override { return {"targets", "target_length", "h_in", "c_in"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        using V = platform::coreml::MLFeatureValue;
        if (name == "targets") return V::fromMultiArray(targets);
        if (name == "target_length") return V::fromMultiArray(targetLength);
        if (name == "h_in") return V::fromMultiArray(hIn);
        if (name == "c_in") return V::fromMultiArray(cIn);
        return std::nullopt;
    }
    platform::coreml::MLMultiArrayPtr hIn, cIn, targets, targetLength;
};

class UnifiedJointDecisionFeatureProvider final : public platform::coreml::MLFeatureProvider {
public:
    UnifiedJointDecisionFeatureProvider(platform::coreml::MLMultiArrayPtr encoderStep,
                                        platform::coreml::MLMultiArrayPtr decoderStep)
        : encoderStep(std::move(encoderStep)), decoderStep(std::move(decoderStep)) {}
    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override {
        if (name == "encoder_step") return platform::coreml::MLFeatureValue::fromMultiArray(encoderStep);
        if (name == "decoder_step") return platform::coreml::MLFeatureValue::fromMultiArray(decoderStep);
        return std::nullopt;
    }
    platform::coreml::MLMultiArrayPtr encoderStep, decoderStep;
};

}  // namespace vocalith
