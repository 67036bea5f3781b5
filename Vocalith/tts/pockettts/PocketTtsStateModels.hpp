#pragma once
// The state path's model layer: the "prefill" and "generate" functions of one multi-function
// model that share a model state holding the key/value cache. Behind an interface so that the
// path runs on any implementation of the two functions, the model layer's own being one.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "coreml/MLFeatureProvider.hpp"
#include "coreml/MLModelConfiguration.hpp"
#include "coreml/MLMultiArray.hpp"

namespace vocalith {

// Named state buffers; access is scoped because a prediction may replace the buffer.
class PocketTtsModelState {
public:
    virtual ~PocketTtsModelState() = default;
    // Throws for an unknown name.
    virtual void withBuffer(const std::string& name, const std::function<void(platform::coreml::MLMultiArray&)>& body) = 0;
};

class PocketTtsStateFunction {
public:
    virtual ~PocketTtsStateFunction() = default;
    virtual std::unique_ptr<platform::coreml::MLFeatureProvider> prediction(
        const platform::coreml::MLFeatureProvider& input, PocketTtsModelState& state) const = 0;
    // A fresh state (zero buffers) that fits both functions of the model.
    virtual std::shared_ptr<PocketTtsModelState> makeState() const = 0;
};

struct PocketTtsStateModels {
    std::shared_ptr<const PocketTtsStateFunction> prefill;
    std::shared_ptr<const PocketTtsStateFunction> generate;

    // Both functions of a compiled multi-function bundle, through the model layer.
    static PocketTtsStateModels load(const std::filesystem::path& bundle, platform::coreml::MLComputeUnits units);
};

using PocketTtsStateModelLoader =
    std::function<PocketTtsStateModels(const std::filesystem::path& bundle, platform::coreml::MLComputeUnits units)>;

// Whether the platform runs stateful multi-function models. The model layer here always does;
// tests turn it off to reach the refusal paths.
bool statefulModelsSupported();
void setStatefulModelsSupportedForTesting(bool supported);

}  // namespace vocalith
