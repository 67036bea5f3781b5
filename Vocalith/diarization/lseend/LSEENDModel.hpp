#pragma once
// The LS-EEND model: its recurrent state (six arrays), the feature provider handed to the model
// and one prediction per chunk. The state is double-buffered: the model reads one set of arrays
// and writes the next state into the other, and the two swap after each prediction, so no array
// is ever both an input and an output of the same call.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "diarization/lseend/LSEENDMetadata.hpp"
#include "models/DiarizationModelNames.hpp"
#include "models/DownloadProgress.hpp"

namespace platform::coreml {
class MLModel;
}

namespace vocalith {

struct LSEENDState {
    // Zero-filled arrays of the metadata's shapes. Throws DiarizerError::memoryAllocationFailed.
    explicit LSEENDState(const LSEENDMetadata& metadata);
    LSEENDState(platform::coreml::MLMultiArrayPtr encRetKv, platform::coreml::MLMultiArrayPtr encRetScale,
                platform::coreml::MLMultiArrayPtr encConvCache, platform::coreml::MLMultiArrayPtr cnnWindow,
                platform::coreml::MLMultiArrayPtr decRetKv, platform::coreml::MLMultiArrayPtr decRetScale);

    LSEENDState copy() const;
    void copy(LSEENDState& to) const;
    void reset();

    platform::coreml::MLMultiArrayPtr encRetKv, encRetScale, encConvCache, cnnWindow, decRetKv, decRetScale;
};

class LSEENDInput : public platform::coreml::MLFeatureProvider {
public:
    LSEENDInput(const LSEENDMetadata& metadata, std::optional<LSEENDState> state = std::nullopt);

    // The current recurrent state; setting it adopts the arrays (shared, not copied).
    const LSEENDState& state() const { return state_; }
    void setState(LSEENDState state);
    void resetState();
    // Throws LSEENDError::invalidInputSize for buffers of the wrong length.
    void loadInputs(std::span<const float> melFeatures, std::span<const float> decoderMask,
                    std::optional<std::int64_t> warmupFrames = std::nullopt);

    std::set<std::string> featureNames() const override;
    std::optional<platform::coreml::MLFeatureValue> featureValue(const std::string& name) const override;

    const platform::coreml::MLPredictionOptions& predictionOptions() const { return predictionOptions_; }
    const platform::coreml::MLMultiArrayPtr& outputProbs() const { return outputProbs_; }
    const platform::coreml::MLMultiArrayPtr& melFeatures() const { return melFeatures_; }
    const platform::coreml::MLMultiArrayPtr& decoderMask() const { return decoderMask_; }
    std::int64_t warmupFrames() const { return warmupFrames_; }
    void setWarmupFrames(std::int64_t frames) { warmupFrames_ = frames; }
    // After a prediction: the written arrays become the current state.
    void swapState();

private:
    void registerBackings();

    LSEENDState state_;
    LSEENDState next_;
    platform::coreml::MLMultiArrayPtr melFeatures_, decoderMask_, outputProbs_;
    platform::coreml::MLPredictionOptions predictionOptions_;
    std::int64_t warmupFrames_ = 0;
};

class LSEENDModel {
public:
    static std::unique_ptr<LSEENDModel> loadFromHuggingFace(ModelNames::LSEEND::Variant variant,
                                                            ModelNames::LSEEND::StepSize stepSize,
                                                            const std::optional<std::filesystem::path>& cacheDirectory,
                                                            platform::coreml::MLComputeUnits computeUnits,
                                                            const ProgressHandler& progressHandler = {});
    // Throws the model's load errors, LSEENDError::initializationFailed without a "config", and
    // the decoding error of a bad one.
    LSEENDModel(const std::filesystem::path& modelURL, platform::coreml::MLComputeUnits computeUnits);
    ~LSEENDModel();

    // The valid frames' probabilities, frame-major; the input's state advances by one chunk.
    std::vector<float> predict(LSEENDInput& input);

    const LSEENDMetadata& metadata() const { return metadata_; }
    const platform::coreml::MLModel& model() const { return *model_; }

private:
    LSEENDMetadata metadata_;
    std::shared_ptr<const platform::coreml::MLModel> model_;
    std::mutex lock_;
};

}  // namespace vocalith
