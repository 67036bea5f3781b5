#pragma once
// Greedy RNN-T decoding for the unified models: a prediction network and a single-step joint that
// picks the token itself. The state persists between calls, so windows decode as one stream.
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "streaming/UnifiedConfig.hpp"

namespace vocalith {

class UnifiedRnntDecoder {
public:
    struct Emission {
        std::int64_t token = 0;
        std::int64_t frame = 0;  // global encoder frame
        float prob = 0;
        bool operator==(const Emission&) const = default;
    };

    UnifiedRnntDecoder(std::shared_ptr<platform::coreml::MLModel> decoderModel,
                       std::shared_ptr<platform::coreml::MLModel> jointDecisionModel, UnifiedConfig config);

    // Decodes frames [first, last) of `encoded` ([1, hidden, frames]); frame indices plus the
    // offset become Emission::frame. Throws ASRError or the model's error.
    std::vector<Emission> decode(const platform::coreml::MLMultiArray& encoded, std::pair<std::int64_t, std::int64_t> frameRange,
                                 std::int64_t globalFrameOffset);

    // Zero state, last token = blank.
    void resetToZeroState();

    const platform::coreml::MLMultiArrayPtr& hState() const { return hState_; }
    const platform::coreml::MLMultiArrayPtr& cState() const { return cState_; }
    std::int32_t lastToken() const { return lastToken_; }

private:
    struct DecoderStep {
        platform::coreml::MLMultiArrayPtr output, h, c;
    };
    DecoderStep runDecoder(std::int32_t token, const platform::coreml::MLMultiArrayPtr& h,
                           const platform::coreml::MLMultiArrayPtr& c) const;
    platform::coreml::MLMultiArrayPtr zeroState() const;
    static void fillEncoderStep(platform::coreml::MLMultiArray& step, const platform::coreml::OutputValues<float>& encoded,
                                std::int64_t timeIndex);

    std::shared_ptr<platform::coreml::MLModel> decoderModel_;
    std::shared_ptr<platform::coreml::MLModel> jointDecisionModel_;
    UnifiedConfig config_;
    platform::coreml::MLMultiArrayPtr hState_, cState_;
    std::int32_t lastToken_;
};

}  // namespace vocalith
