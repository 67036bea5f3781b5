#pragma once
// One step of the prediction network and joint as both Nemotron recognizers run it: the fused
// "decoder_joint", or the bare "decoder" whose first output step goes with the frame into "joint".
// The outputs come back unchecked but present, with the model's names of them for the checks
// the caller makes when it takes them.
#include <cstdint>
#include <map>
#include <string>

#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "coreml/ModelOutput.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct NemotronDecoderStep {
    using Inputs = std::map<std::string, platform::coreml::MLMultiArrayPtr>;

    platform::coreml::MLMultiArrayPtr logits, h, c;
    const platform::coreml::OutputName* logitsName = nullptr;
    const platform::coreml::OutputName* hName = nullptr;
    const platform::coreml::OutputName* cName = nullptr;

    // The prediction network alone: its first output step as [1, decoderHidden, 1], and its states.
    struct Prediction {
        platform::coreml::MLMultiArrayPtr decoderOut, h, c;
    };
    // "decoder" on `state` (token, token_length, h_in, c_in); `failure` when an output is missing.
    static Prediction predictionNetwork(const platform::coreml::MLModel& decoder, const Inputs& state,
                                        std::int64_t decoderHidden, const platform::coreml::MLPredictionOptions& options,
                                        const char* failure);

    // "decoder_joint" on `inputs` (the state and the frame as "encoder").
    static NemotronDecoderStep fused(const platform::coreml::MLModel& decoderJoint, const Inputs& inputs,
                                     const platform::coreml::MLPredictionOptions& options, const char* failure);
    // Another fused form under its own names: `scores` is the output in `logits`' place (the
    // logits, or the chosen id of a model that picks it itself).
    struct FusedNames {
        platform::coreml::OutputName scores, h, c;
        // `scores`, "h_out" and "c_out" of the model named `model`.
        static FusedNames of(const std::string& model, const std::string& scores);
    };
    static NemotronDecoderStep fused(const platform::coreml::MLModel& model, const Inputs& inputs,
                                     const platform::coreml::MLPredictionOptions& options, const char* failure,
                                     const FusedNames& names);
    // "decoder" on `state`, then "joint" on its first step and `frame`.
    static NemotronDecoderStep bare(const platform::coreml::MLModel& decoder, const platform::coreml::MLModel& joint,
                                    const Inputs& state, const platform::coreml::MLMultiArrayPtr& frame,
                                    std::int64_t decoderHidden, const platform::coreml::MLPredictionOptions& decoderOptions,
                                    const platform::coreml::MLPredictionOptions& jointOptions,
                                    const char* decoderFailure, const char* jointFailure);

    // The bare decoder's names of its states.
    static const platform::coreml::OutputName& decoderHName();
    static const platform::coreml::OutputName& decoderCName();
};

}  // namespace vocalith
