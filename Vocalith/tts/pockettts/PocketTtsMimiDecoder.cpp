#include "tts/pockettts/PocketTtsMimiDecoder.hpp"

#include <cstring>
#include <fstream>
#include <system_error>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "tts/pockettts/PocketTTSError.hpp"
#include "tts/pockettts/PocketTtsConstants.hpp"
#include "runtime/FileContents.hpp"

namespace vocalith::PocketTtsSynthesizer {

namespace fs = std::filesystem;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;

std::vector<float> readFloatArray(const platform::coreml::MLMultiArrayPtr& array, std::int64_t count,
                                  const std::string& what) {
    return readFloatArray(array, count, platform::coreml::OutputName("PocketTTS", what));
}

std::vector<float> readFloatArray(const platform::coreml::MLMultiArrayPtr& array, std::int64_t count,
                                  const platform::coreml::OutputName& name) {
    if (array->count() < count)
        throw PocketTTSError::processingFailed(name.output() + " has " + std::to_string(array->count()) +
                                               " values, expected " + std::to_string(count));
    try {
        return platform::coreml::ModelOutput(array, name)
            .values<float>(platform::coreml::Finite::required)
            .range(0, count);
    } catch (const platform::coreml::ModelOutputError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
}

namespace {

// The decoder's streaming state is a few caches of at most some hundred thousand values; a declared
// shape far past that is another model, not a state to allocate.
constexpr std::int64_t maxStateElements = std::int64_t{1} << 26;

void requireStateShape(const std::string& name, const platform::coreml::Shape& shape) {
    std::int64_t elements = 1;
    for (auto d : shape) {
        if (d < 0 || (d > 0 && elements > maxStateElements / d))
            throw PocketTTSError::corruptedModel("Mimi decoder state input '" + name + "' declares shape " +
                                                 platform::coreml::shapeText(shape) + ", which sizes no state");
        elements *= d;
    }
}

}  // namespace

MimiState loadMimiInitialState(const fs::path& packRoot, const PocketTtsMimiKeys& mimiKeys) {
    const fs::path folder = packRoot / "constants_bin" / "mimi_init_state";
    for (const auto& [name, shape] : mimiKeys.stateShapes) requireStateShape(name, shape);
    MimiState state;
    for (const auto& [name, shape] : mimiKeys.stateShapes) {
        auto array = MLMultiArray::make(shape, MLMultiArrayDataType::float32);  // zero-filled
        const std::int64_t n = array->count();
        const fs::path file = folder / (name + ".bin");
        if (n > 0 && fs::exists(file)) {
            const std::string bytes = readFileContents(file, tavro::input_kind::model);
            if (static_cast<std::int64_t>(bytes.size()) == n * 4) std::memcpy(array->mutableData<float>(), bytes.data(), bytes.size());
        }
        state.tensors[name] = std::move(array);
    }
    return state;
}

std::vector<float> runMimiDecoder(const std::vector<float>& latent, MimiState& state,
                                  const platform::coreml::MLModel& model, const PocketTtsMimiKeys& mimiKeys) {
    constexpr auto dim = PocketTtsConstants::latentDim;
    if (static_cast<std::int64_t>(latent.size()) < dim)
        throw PocketTTSError::processingFailed("Mimi latent has " + std::to_string(latent.size()) +
                                               " values, expected " + std::to_string(dim));
    std::map<std::string, platform::coreml::MLMultiArrayPtr> inputs;
    auto latentArray = MLMultiArray::make({1, dim}, MLMultiArrayDataType::float32);
    std::memcpy(latentArray->mutableData<float>(), latent.data(), static_cast<std::size_t>(dim) * sizeof(float));
    inputs["latent"] = latentArray;
    for (const auto& pair : mimiKeys.stateMapping) {
        auto it = state.tensors.find(pair.input);
        if (it == state.tensors.end() || !it->second)
            throw PocketTTSError::processingFailed("Mimi state missing tensor '" + pair.input + "'");
        inputs[pair.input] = it->second;
    }
    auto outputs = model.prediction(platform::coreml::MLDictionaryFeatureProvider(inputs));
    auto audio = outputs->multiArrayValue(mimiKeys.audioOutput);
    if (!audio) throw PocketTTSError::processingFailed("Missing Mimi audio output");
    static const platform::coreml::OutputName audioName("PocketTTS", "Mimi audio output");
    auto samples = readFloatArray(audio, PocketTtsConstants::samplesPerFrame, audioName);
    // Samples far past full scale are the model's failure, not sound for the caller.
    try {
        platform::coreml::requireAudio(samples, "PocketTTS", "Mimi audio output");
    } catch (const platform::coreml::ModelOutputError& e) {
        throw PocketTTSError::processingFailed(e.what());
    }
    for (const auto& pair : mimiKeys.stateMapping) {
        auto next = outputs->multiArrayValue(pair.output);
        if (!next)
            throw PocketTTSError::processingFailed("Missing Mimi state output: " + pair.output + " (for " + pair.input +
                                                   ")");
        state.tensors[pair.input] = std::move(next);
    }
    return samples;
}

}  // namespace vocalith::PocketTtsSynthesizer
