#include "recognizers/OptiselManager.hpp"

#include <array>
#include <cctype>
#include <cstring>
#include <set>

#include "coreml/MLDictionaryFeatureProvider.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "foundation/TaskCancellation.hpp"
#include "foundation/URL.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelNames.hpp"
#include "models/Repo.hpp"
#include "recognizers/OptiselError.hpp"
#include "recognizers/OptiselInput.hpp"
#include "recognizers/OptiselOutput.hpp"
#include "recognizers/OptiselPackage.hpp"
#include "runtime/CompiledModelCopy.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLDictionaryFeatureProvider;
using platform::coreml::MLModel;
using platform::coreml::MLMultiArray;
using platform::coreml::MLMultiArrayDataType;
using platform::coreml::Shape;

namespace {

template <std::size_t N>
platform::coreml::MLMultiArrayPtr makeArray(const std::array<std::int32_t, N>& values, Shape shape) {
    auto array = MLMultiArray::make(std::move(shape), MLMultiArrayDataType::int32);
    std::memcpy(array->mutableData<std::int32_t>(), values.data(), N * sizeof(std::int32_t));
    return array;
}

std::string percentDecode(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

platform::coreml::MLModelConfiguration configurationFor(platform::coreml::MLComputeUnits units) {
    platform::coreml::MLModelConfiguration config;
    config.computeUnits = units;
    return config;
}
}  // namespace

OptiselManager::OptiselManager(std::shared_ptr<MLModel> model) : model_(std::move(model)) {
    if (!model_) throw OptiselError::invalidModel("No model");
    validateModel(*model_);
}

void OptiselManager::validateModel(const MLModel& model) {
    const auto& description = model.modelDescription();
    const std::set<std::string> expected{"context_ids", "option_ids", "option_mask"};
    std::set<std::string> names;
    for (const auto& [name, _] : description.inputDescriptionsByName) names.insert(name);
    if (names != expected) throw OptiselError::invalidModel("Unexpected input names");
    const std::vector<std::pair<std::string, Shape>> inputs{
        {"context_ids", {1, contextByteLimit}},
        {"option_ids", {1, maximumOptions, optionByteLimit}},
        {"option_mask", {1, maximumOptions}}};
    for (const auto& [name, shape] : inputs) {
        const auto& c = description.inputDescriptionsByName.at(name).multiArrayConstraint;
        if (!c || c->dataType != MLMultiArrayDataType::int32 || c->shape != shape)
            throw OptiselError::invalidModel("Unexpected shape or type for " + name);
    }
    for (const std::string name : {"logits", "probabilities"}) {
        const auto it = description.outputDescriptionsByName.find(name);
        const bool ok = it != description.outputDescriptionsByName.end() && it->second.multiArrayConstraint &&
                        it->second.multiArrayConstraint->dataType == MLMultiArrayDataType::float32 &&
                        it->second.multiArrayConstraint->shape == Shape{1, maximumOptions};
        if (!ok) throw OptiselError::invalidModel("Unexpected shape or type for " + name);
    }
}

OptiselManager OptiselManager::load(const std::optional<fs::path>& cacheDirectory,
                                    platform::coreml::MLComputeUnits computeUnits,
                                    const ProgressHandler& progressHandler) {
    const fs::path folder = cacheDirectory ? *cacheDirectory : MLModelConfigurationUtils::defaultModelsDirectory();
    const std::string file(ModelNames::Optisel::modelFile);
    auto models = ModelHub::loadModels(Repo::optisel, {file}, folder, computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler);
    const auto it = models.find(file);
    if (it == models.end() || !it->second) throw OptiselError::invalidModel("Downloaded model is missing " + file);
    return OptiselManager(it->second);
}

OptiselManager OptiselManager::load(const platform::foundation::URL& from, platform::coreml::MLComputeUnits computeUnits) {
    if (from.scheme() != "file") throw OptiselError::invalidModel("A local file URL is required");
    const fs::path path = percentDecode(from.path());
    const auto config = configurationFor(computeUnits);
    if (path.extension() == ".mlpackage") {
        const auto package = OptiselPackage::prepare(path);
        std::shared_ptr<MLModel> model;
        try {
            model = loadCompiledCopy(package.url, config);
        } catch (...) {
            package.cleanup();
            throw;
        }
        package.cleanup();
        return OptiselManager(std::move(model));
    }
    if (path.extension() == ".mlmodelc") return OptiselManager(MLModel::load(path, config));
    throw OptiselError::invalidModel("Expected a .mlpackage or .mlmodelc URL");
}

std::vector<float> OptiselManager::readOutput(const std::string& name, const platform::coreml::MLFeatureProvider& prediction) {
    try {
        const platform::coreml::ModelOutput output(prediction, "Optisel", name);
        if (output.dataType() != MLMultiArrayDataType::float32) throw output.refusal("float32");
        return output.values<float>({1, maximumOptions}).dense();
    } catch (const platform::coreml::ModelOutputError&) {
        throw OptiselError::invalidOutput(name + " must be float32 [1, 32]");
    }
}

OptiselResult OptiselManager::score(const std::string& context, const std::vector<std::string>& options) {
    std::lock_guard lock(mutex_);
    platform::foundation::TaskCancellation::checkCancellation();
    const OptiselInput input(context, options);
    const auto prediction = model_->prediction(MLDictionaryFeatureProvider({
        {"context_ids", makeArray(input.contextIds, {1, contextByteLimit})},
        {"option_ids", makeArray(input.optionIds, {1, maximumOptions, optionByteLimit})},
        {"option_mask", makeArray(input.optionMask, {1, maximumOptions})},
    }));
    const auto logits = readOutput("logits", *prediction);
    const auto probabilities = readOutput("probabilities", *prediction);
    const OptiselOutput output(logits, probabilities, static_cast<int>(options.size()));
    OptiselResult result;
    result.selectedIndex = output.selectedIndex;
    result.selectedOption = options[static_cast<std::size_t>(output.selectedIndex)];
    result.probabilities = output.probabilities;
    result.rawProbabilities = output.rawProbabilities;
    result.logits = output.logits;
    result.contextWasTruncated = input.contextWasTruncated;
    result.truncatedOptionIndices = input.truncatedOptionIndices;
    return result;
}

}  // namespace vocalith
