#include "diarization/online/DiarizerModels.hpp"

#include <chrono>
#include <cstdlib>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "diarization/DiarizerError.hpp"
#include "diarization/ModelLoading.hpp"
#include "models/DiarizationModelNames.hpp"
#include "models/ModelHub.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;
using diarizer_models::secondsSince;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("DiarizerModels");
    return instance;
}

}  // namespace

const std::set<std::string>& DiarizerModels::requiredModelNames() {
    static const std::set<std::string> names{ModelNames::Diarizer::requiredModels().begin(),
                                             ModelNames::Diarizer::requiredModels().end()};
    return names;
}

fs::path DiarizerModels::defaultModelsDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(Repo::diarizer); }

MLModelConfiguration DiarizerModels::defaultConfiguration() {
    return MLModelConfigurationUtils::defaultConfiguration(std::getenv("CI") ? MLComputeUnits::cpuAndNeuralEngine
                                                                             : MLComputeUnits::all);
}

namespace {

// The outputs every chunk reads, declared by the graphs: a renamed output (another export's name)
// is refused when the models load, not at the first chunk.
DiarizerModels requireChunkOutputs(DiarizerModels models) {
    try {
        platform::coreml::requireOutputs(models.segmentationModel->modelDescription(), "Segmentation", {"segments"});
        platform::coreml::requireOutputs(models.embeddingModel->modelDescription(), "Embedding", {"embedding"});
    } catch (const platform::coreml::ModelOutputError& e) {
        throw DiarizerError::processingFailed(e.what());
    }
    return models;
}

}  // namespace

DiarizerModels DiarizerModels::download(const std::optional<fs::path>& to,
                                        const std::optional<MLModelConfiguration>& configuration,
                                        const ProgressHandler& progressHandler) {
    logger().info("Checking for diarizer models...");
    const auto start = std::chrono::steady_clock::now();
    const fs::path folder = to.value_or(defaultModelsDirectory());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto& names = requiredModelNames();
    auto models = ModelHub::loadModels(Repo::diarizer, std::vector<std::string>(names.begin(), names.end()),
                                       folder.parent_path(), config.computeUnits, std::nullopt,
                                       DownloadConfig::defaultConfig(), progressHandler);
    const auto segmentation = models.find(std::string(ModelNames::Diarizer::segmentationFile));
    const auto embedding = models.find(std::string(ModelNames::Diarizer::embeddingFile));
    if (segmentation == models.end() || !segmentation->second || embedding == models.end() || !embedding->second)
        throw DiarizerError(DiarizerError::Case::modelDownloadFailed);
    DiarizerModels out;
    out.segmentationModel = segmentation->second;
    out.embeddingModel = embedding->second;
    out.compilationDuration = secondsSince(start);
    return requireChunkOutputs(std::move(out));
}

DiarizerModels DiarizerModels::load(const std::optional<fs::path>& from, const std::optional<MLModelConfiguration>& configuration,
                                    const ProgressHandler& progressHandler) {
    return download(from ? from : std::optional<fs::path>(defaultModelsDirectory()), configuration, progressHandler);
}

DiarizerModels DiarizerModels::downloadIfNeeded(const std::optional<fs::path>& to,
                                                const std::optional<MLModelConfiguration>& configuration,
                                                const ProgressHandler& progressHandler) {
    return download(to, configuration, progressHandler);
}

DiarizerModels DiarizerModels::load(const fs::path& localSegmentationModel, const fs::path& localEmbeddingModel,
                                    const std::optional<MLModelConfiguration>& configuration) {
    logger().info("Loading predownloaded models");
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const auto start = std::chrono::steady_clock::now();
    DiarizerModels out;
    out.segmentationModel = platform::coreml::MLModel::load(localSegmentationModel, config);
    out.embeddingModel = platform::coreml::MLModel::load(localEmbeddingModel, config);
    out.compilationDuration = secondsSince(start);
    return requireChunkOutputs(std::move(out));
}

}  // namespace vocalith
