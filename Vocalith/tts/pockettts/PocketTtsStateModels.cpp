#include "tts/pockettts/PocketTtsStateModels.hpp"

#include <atomic>

#include "coreml/MLModel.hpp"
#include "coreml/MLState.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/pockettts/PocketTTSError.hpp"

namespace vocalith {

namespace {

std::atomic<bool> stateSupport{true};

class ModelLayerState : public PocketTtsModelState {
public:
    explicit ModelLayerState(std::shared_ptr<platform::coreml::MLState> state) : state_(std::move(state)) {}
    void withBuffer(const std::string& name, const std::function<void(platform::coreml::MLMultiArray&)>& body) override {
        state_->withMultiArray(name, body);
    }
    platform::coreml::MLState& state() { return *state_; }

private:
    std::shared_ptr<platform::coreml::MLState> state_;
};

class ModelLayerFunction : public PocketTtsStateFunction {
public:
    explicit ModelLayerFunction(std::shared_ptr<platform::coreml::MLModel> model) : model_(std::move(model)) {}
    std::unique_ptr<platform::coreml::MLFeatureProvider> prediction(const platform::coreml::MLFeatureProvider& input,
                                                                    PocketTtsModelState& state) const override {
        auto* own = dynamic_cast<ModelLayerState*>(&state);
        if (!own) throw PocketTTSError::processingFailed("PocketTTS state belongs to another model");
        return model_->prediction(input, own->state());
    }
    std::shared_ptr<PocketTtsModelState> makeState() const override {
        return std::make_shared<ModelLayerState>(model_->makeState());
    }

private:
    std::shared_ptr<platform::coreml::MLModel> model_;
};

}  // namespace

PocketTtsStateModels PocketTtsStateModels::load(const std::filesystem::path& bundle,
                                                platform::coreml::MLComputeUnits units) {
    const auto loadFunction = [&](std::string_view function) {
        platform::coreml::MLModelConfiguration configuration;
        configuration.computeUnits = units;
        configuration.functionName = std::string(function);
        return std::make_shared<ModelLayerFunction>(platform::coreml::MLModel::load(bundle, configuration));
    };
    PocketTtsStateModels models;
    models.prefill = loadFunction(ModelNames::PocketTTS::StateFunction::prefill);
    models.generate = loadFunction(ModelNames::PocketTTS::StateFunction::generate);
    return models;
}

bool statefulModelsSupported() { return stateSupport.load(); }
void setStatefulModelsSupportedForTesting(bool supported) { stateSupport.store(supported); }

}  // namespace vocalith
