#pragma once
// A model loaded from a compiled bundle "<Name>.mlmodelc": a folder holding the marker file
// "coremldata.bin" and "model.onnx" (and "<function>.onnx" for the other functions of a
// multi-function bundle). One model may be predicted from several threads at once.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLModelDescription.hpp"
#include "coreml/MLModelOutputs.hpp"
#include "coreml/MLPredictionOptions.hpp"
#include "coreml/MLState.hpp"

namespace platform::coreml {

class MLModel {
public:
    // Throws MLModelError (io) when the bundle is missing, not a compiled bundle, or unreadable.
    static std::shared_ptr<MLModel> load(const std::filesystem::path& compiledBundle,
                                         const MLModelConfiguration& configuration = {});

    // "Compiles" a source bundle ("<Name>.mlpackage", a folder with model.onnx): validates every
    // model in it and writes "<Name>.mlmodelc" into a new temporary folder, or into
    // `destinationDirectory` (replacing a bundle of that name). Returns the compiled bundle's path.
    static std::filesystem::path compileModel(const std::filesystem::path& sourceBundle);
    static std::filesystem::path compileModel(const std::filesystem::path& sourceBundle,
                                              const std::filesystem::path& destinationDirectory);

    ~MLModel();
    MLModel(const MLModel&) = delete;
    MLModel& operator=(const MLModel&) = delete;

    const MLModelDescription& modelDescription() const;
    const MLModelConfiguration& configuration() const;
    const std::filesystem::path& bundlePath() const;
    // Predictions asked of this model so far, failed ones included (a relaxed counter, for tests
    // and diagnostics).
    std::uint64_t predictionCount() const;

    // Runs the model. Multi-array inputs whose type differs from the model's are converted;
    // backed outputs are written in place. Throws MLModelError.
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input,
                                                  const MLPredictionOptions& options = {}) const;
    // The same for a stateful model: the state's tensors are read and updated.
    std::unique_ptr<MLFeatureProvider> prediction(const MLFeatureProvider& input, MLState& state,
                                                  const MLPredictionOptions& options = {}) const;

    // The same, with the outputs in the model's order, for reads by position.
    std::unique_ptr<MLModelOutputs> predictionOutputs(const MLFeatureProvider& input,
                                                      const MLPredictionOptions& options = {}) const;
    // Where the named output stands in every prediction's outputs, or nothing when the model has
    // no such output (state updates are no outputs). Found once, it serves every later call.
    std::optional<std::size_t> outputIndex(const std::string& name) const;

    // A fresh state (zero-filled buffers). Throws MLModelError when the model declares no state.
    std::shared_ptr<MLState> makeState() const;

    struct Impl;
    explicit MLModel(std::unique_ptr<Impl> impl);

private:
    std::unique_ptr<MLModelOutputs> run(const MLFeatureProvider& input, MLState* state,
                                        const MLPredictionOptions& options) const;
    std::unique_ptr<Impl> impl_;
};

}  // namespace platform::coreml
