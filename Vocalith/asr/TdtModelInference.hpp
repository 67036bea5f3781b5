#pragma once
// The two model calls of the TDT decode loop: one step of the prediction network and one step of
// the joint network, with reused input buffers and output backings.
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "asr/EncoderFrameView.hpp"
#include "asr/TdtDecoderState.hpp"
#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"

namespace vocalith {

// Hands the joint the same two arrays at every step; refilling them changes the next prediction.
class ReusableJointInputProvider final : public platform::coreml::MLFeatureProvider {
public:
    ReusableJointInputProvider(platform::coreml::MLMultiArrayPtr encoderStep,
                               platform::coreml::MLMultiArrayPtr decoderStep)
        : encoderStep_(std::move(encoderStep)), decoderStep_(std::move(decoderStep)) {}

    std::set<std::string> featureNames() const override { return {"encoder_step", "decoder_step"}; }
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;

    const platform::coreml::MLMultiArrayPtr& encoderStep() const { return encoderStep_; }
    const platform::coreml::MLMultiArrayPtr& decoderStep() const { return decoderStep_; }
    // The projection the next joint steps read: the prepared buffer, or a checked projection that
    // already has the step's layout.
    void setDecoderStep(platform::coreml::MLMultiArrayPtr decoderStep) { decoderStep_ = std::move(decoderStep); }

private:
    platform::coreml::MLMultiArrayPtr encoderStep_;
    platform::coreml::MLMultiArrayPtr decoderStep_;
};

struct TdtJointDecision {
    int token = 0;
    float probability = 0;  // as the model gave it
    int durationBin = 0;
    std::optional<std::vector<int>> topKIds;
    std::optional<std::vector<float>> topKLogits;
};

// The spare hidden and cell arrays the prediction network writes into. The state's arrays are
// the network's inputs; writing its outputs into the same memory would alias one call's input and
// output, so each run writes into the spares and the two sets change places.
struct DecoderStateBuffers {
    platform::coreml::MLMultiArrayPtr hidden;
    platform::coreml::MLMultiArrayPtr cell;

    // Spares shaped like the state's arrays.
    static DecoderStateBuffers matching(const TdtDecoderState& state);
};

struct TdtModelInference {
    platform::coreml::MLPredictionOptions predictionOptions;

    struct DecoderStep {
        std::unique_ptr<platform::coreml::MLFeatureProvider> output;
        TdtDecoderState newState;
        platform::coreml::MLMultiArrayPtr projection;  // the "decoder" output, null when missing
    };

    // Finds the outputs of the two models a decode runs, once, so that its steps back and read
    // them by position instead of by name. Steps on other models read them by name.
    void bindModels(const platform::coreml::MLModel& decoder, const platform::coreml::MLModel& joint);
    // Forgets them, before the models may go away.
    void unbindModels();

    // Runs the prediction network on one token from the state; the new hidden and cell arrays are
    // the spares, and the spares become the state's old arrays.
    DecoderStep runDecoder(int token, const TdtDecoderState& state, const platform::coreml::MLModel& model,
                           const platform::coreml::MLMultiArrayPtr& targetArray,
                           const platform::coreml::MLMultiArrayPtr& targetLengthArray,
                           DecoderStateBuffers& spare);

    // Copies frame `timeIndex` into the encoder step buffer and runs the joint with the prepared
    // decoder step.
    TdtJointDecision runJointPrepared(const EncoderFrameView& encoderFrames, std::int64_t timeIndex,
                                      const platform::coreml::MLModel& model, float* encoderDestPtr,
                                      std::int64_t encoderDestStride, const ReusableJointInputProvider& inputProvider,
                                      const platform::coreml::MLMultiArrayPtr& tokenIdBacking,
                                      const platform::coreml::MLMultiArrayPtr& tokenProbBacking,
                                      const platform::coreml::MLMultiArrayPtr& durationBacking, bool needsTopK);

    // Copies a "decoder" projection ([1, 640, 1] or [1, 1, 640]) into a [1, 640, 1] Float32 array,
    // the given one or a new aligned one.
    static platform::coreml::MLMultiArrayPtr normalizeDecoderProjection(
        const platform::coreml::MLMultiArray& projection, platform::coreml::MLMultiArrayPtr destination = nullptr);

    // The joint's decoder step for a projection: the projection itself when it already is a dense
    // Float32 [1, 640, 1] (checked finite where it lies, nothing copied), else its copy into
    // `destination` as normalizeDecoderProjection makes it (made there when still null, and kept).
    static platform::coreml::MLMultiArrayPtr decoderStepFor(const platform::coreml::MLMultiArrayPtr& projection,
                                                             platform::coreml::MLMultiArrayPtr& destination);

private:
    struct DecoderOutputs {
        const platform::coreml::MLModel* model = nullptr;
        std::optional<std::size_t> projection, hidden, cell;
        platform::coreml::MLPredictionOptions options;
    };
    struct JointOutputs {
        const platform::coreml::MLModel* model = nullptr;
        std::optional<std::size_t> tokenId, tokenProb, duration, topKIds, topKLogits;
        platform::coreml::MLPredictionOptions options;
    };
    DecoderOutputs decoderOutputs_;
    JointOutputs jointOutputs_;
};

}  // namespace vocalith
