#include "diarization/offline/OfflineDiarizerModels.hpp"

#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "coreml/CheckedValues.hpp"
#include "coreml/MLModel.hpp"
#include "coreml/ModelOutput.hpp"
#include "diarization/offline/PLDATransform.hpp"
#include "diarization/offline/OfflineDiarizationError.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "models/CacheFault.hpp"
#include "models/CachedJson.hpp"
#include "tavro/Base64.hpp"
#include "tavro/JsonFields.hpp"
#include "models/ModelHub.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;

namespace {

const AppLogger& logger() {
    static const AppLogger instance("OfflineDiarizerModels");
    return instance;
}

const char* unitsName(MLComputeUnits units) {
    switch (units) {
        case MLComputeUnits::cpuOnly:
            return ".cpuOnly";
        case MLComputeUnits::cpuAndGPU:
            return ".cpuAndGPU";
        case MLComputeUnits::all:
            return ".all";
        case MLComputeUnits::cpuAndNeuralEngine:
            return ".cpuAndNeuralEngine";
    }
    return ".unknown";
}

// The features, the embedding and the projection are read by name (the segmentation scores are found
// among the outputs), and the embedding is read as one PLDA input row and the projection as rows of
// rhoDimension: a model lacking such an output or declaring other widths is another export, refused
// at load naming the output or the width.
void requireModelWidths(const OfflineDiarizerModels& models) {
    namespace cm = platform::coreml;
    try {
        cm::requireOutputs(models.fbankModel->modelDescription(), "FBank", {"fbank_features"});
        cm::requireOutputs(models.embeddingModel->modelDescription(), "Embedding", {"embedding"});
        cm::requireOutputs(models.pldaRhoModel->modelDescription(), "PldaRho", {"rho"});
        const auto& embedding = models.embeddingModel->modelDescription();
        auto it = embedding.outputDescriptionsByName.find("embedding");
        if (it != embedding.outputDescriptionsByName.end() && it->second.multiArrayConstraint &&
            !it->second.multiArrayConstraint->shape.empty())
            cm::requireOutputDimension(embedding, "Embedding", "embedding",
                                       it->second.multiArrayConstraint->shape.size() - 1,
                                       PLDATransform::embeddingDimension, "embedding dimension");
        const auto& plda = models.pldaRhoModel->modelDescription();
        cm::requireInputDimension(plda, "PldaRho", "embeddings", 1, PLDATransform::embeddingDimension,
                                  "embedding dimension");
        cm::requireOutputDimension(plda, "PldaRho", "rho", 1, PLDATransform::rhoDimension, "rho dimension");
    } catch (const cm::ModelOutputError& e) {
        throw OfflineDiarizationError::processingFailed(e.what());
    }
}

}  // namespace

fs::path OfflineDiarizerModels::defaultDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory(); }

std::vector<double> OfflineDiarizerModels::loadPLDAPsi(const fs::path& directory) {
    static constexpr std::array<const char*, 4> candidates{
        "plda-parameters.json", "speaker-diarization/plda-parameters.json",
        "speaker-diarization-coreml/plda-parameters.json", "speaker-diarization-offline/plda-parameters.json"};
    std::optional<fs::path> found;
    for (const char* c : candidates) {
        std::error_code ec;
        if (fs::exists(fs::symlink_status(directory / c, ec))) {
            found = directory / c;
            break;
        }
    }
    if (!found)
        throwDamagedCacheFile(
            OfflineDiarizationError::processingFailed("PLDA parameters file not found in " + directory.string()));
    // The structure is typed input: a key that is missing or of another type is refused naming the
    // file and the field ("plda-parameters.json: \"tensors.psi.data_base64\": ...").
    const auto document = readCachedJson(*found);
    const std::string name = found->filename().string();
    const auto fail = [](const std::string& why) {
        throwDamagedCacheFile(
            OfflineDiarizationError::processingFailed("Failed to decode PLDA psi parameters (" + why + ")"));
    };
    std::string data;
    try {
        data = document.fields().requireObject("tensors").requireObject("psi").requireString("data_base64");
    } catch (const tavro::JsonFileError& e) {
        fail(e.what());
    }
    // Exported as wrapped text: line breaks and spaces in it are skipped.
    const auto bytes = tavro::decodeBase64(data, tavro::Base64Form::lenient);
    if (!bytes) fail(tavro::jsonFieldMessage(name, "tensors.psi.data_base64", "not Base64"));
    if (bytes->size() < 4) throwDamagedCacheFile(OfflineDiarizationError::processingFailed("PLDA psi tensor is empty"));
    std::vector<double> out(bytes->size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t bits = static_cast<std::uint32_t>((*bytes)[4 * i]) |
                                   static_cast<std::uint32_t>((*bytes)[4 * i + 1]) << 8 |
                                   static_cast<std::uint32_t>((*bytes)[4 * i + 2]) << 16 |
                                   static_cast<std::uint32_t>((*bytes)[4 * i + 3]) << 24;
        float f;
        std::memcpy(&f, &bits, sizeof f);
        out[i] = f;
    }
    return out;
}

OfflineDiarizerModels OfflineDiarizerModels::load(
    const std::optional<fs::path>& directory,
    const std::optional<platform::coreml::MLModelConfiguration>& configuration,
    const ProgressHandler& progressHandler) {
    const fs::path folder = directory.value_or(defaultDirectory());
    logger().info("Loading offline diarization models from " + folder.string());
    const auto start = std::chrono::steady_clock::now();
    const MLComputeUnits units = configuration ? configuration->computeUnits : MLComputeUnits::all;
    auto main =
        ModelHub::loadModels(Repo::diarizer, {"Segmentation.mlmodelc", "Embedding.mlmodelc", "PldaRho.mlmodelc"},
                             folder, units, std::string("offline"), DownloadConfig::defaultConfig(), progressHandler);
    OfflineDiarizerModels out;
    const std::pair<const char*, const char*> names[] = {{"Segmentation.mlmodelc", "Segmentation"},
                                                         {"Embedding.mlmodelc", "Embedding"},
                                                         {"PldaRho.mlmodelc", "PldaRho"}};
    std::shared_ptr<const platform::coreml::MLModel>* slots[] = {&out.segmentationModel, &out.embeddingModel,
                                                                 &out.pldaRhoModel};
    for (std::size_t i = 0; i < 3; ++i) {
        auto it = main.find(names[i].first);
        if (it == main.end() || !it->second)
            throwDamagedCacheFile(OfflineDiarizationError::modelNotLoaded(names[i].second));
        *slots[i] = it->second;
    }
    auto fbank = ModelHub::loadModels(Repo::diarizer, {"FBank.mlmodelc"}, folder, MLComputeUnits::cpuOnly,
                                      std::string("offline"), DownloadConfig::defaultConfig(), progressHandler);
    auto it = fbank.find("FBank.mlmodelc");
    if (it == fbank.end() || !it->second) throwDamagedCacheFile(OfflineDiarizationError::modelNotLoaded("FBank"));
    out.fbankModel = it->second;
    requireModelWidths(out);
    out.pldaPsi = loadPLDAPsi(folder);
    // VBx weighs each rho feature by its psi value: a psi of another width belongs to another
    // model (clustering with stand-in variances would split speakers at random), and a value that
    // is not a finite variance poisons every iteration.
    if (static_cast<std::int64_t>(out.pldaPsi.size()) != PLDATransform::rhoDimension)
        throwDamagedCacheFile(OfflineDiarizationError::processingFailed(
            "plda-parameters.json: \"tensors.psi\" holds " + std::to_string(out.pldaPsi.size()) +
            " values, but output \"rho\" of PldaRho has " + std::to_string(PLDATransform::rhoDimension)));
    for (std::size_t i = 0; i < out.pldaPsi.size(); ++i) {
        if (!std::isfinite(out.pldaPsi[i]) || out.pldaPsi[i] < 0)
            throwDamagedCacheFile(OfflineDiarizationError::processingFailed(
                "plda-parameters.json: \"tensors.psi\" value " + std::to_string(i) + " is not a finite variance"));
    }
    out.compilationDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    logger().info("Offline diarization models ready (compile: " + formatNumber("%.2f", out.compilationDuration) +
                  "s, computeUnits: segmentation/embedding/plda=" + unitsName(units) + ", fbank=.cpuOnly)");
    return out;
}

}  // namespace vocalith
