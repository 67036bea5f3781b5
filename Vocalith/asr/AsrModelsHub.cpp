// The batch model sets from the model hub: downloading a set with its vocabulary, and loading a
// set through the hub loader, which fetches what is missing.
#include <fstream>

#include "asr/AsrModels.hpp"
#include "asr/AsrModelsLog.hpp"
#include "models/DownloadConfig.hpp"
#include "models/DownloadError.hpp"
#include "models/FileDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "runtime/MLModelConfigurationUtils.hpp"
#include "tavro/AtomicFile.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using platform::coreml::MLComputeUnits;
using platform::coreml::MLModelConfiguration;

namespace {

struct FileSpec {
    std::string fileName;
    MLComputeUnits computeUnits;
};

std::optional<std::string> variantOf(AsrModelVersion version, ParakeetEncoderPrecision precision) {
    if (version != AsrModelVersion::v3) return std::nullopt;
    return std::string(rawValue(precision));
}

std::string unitsName(MLComputeUnits units) {
    const int raw = platform::coreml::rawValue(units);
    if (platform::coreml::computeUnitsFromRawValue(raw)) return std::string(platform::coreml::computeUnitsName(units));
    return "unknown(" + std::to_string(raw) + ")";
}

std::vector<FileSpec> createModelSpecs(const MLModelConfiguration& configuration, AsrModelVersion version,
                                       ParakeetEncoderPrecision precision,
                                       std::optional<MLComputeUnits> encoderComputeUnits) {
    if (version == AsrModelVersion::tdtCtc110m) {
        return {{std::string(preprocessorFileName(version)), configuration.computeUnits}};
    }
    return {{std::string(preprocessorFileName(version)), MLComputeUnits::cpuOnly},
            {std::string(encoderFileName(version, precision)),
             encoderComputeUnits.value_or(configuration.computeUnits)}};
}

AsrModels::ModelPtr loadOne(AsrModelVersion version, const std::string& fileName, const fs::path& hub,
                            MLComputeUnits units, const std::optional<std::string>& variant,
                            const ProgressHandler& progressHandler) {
    ModelHub::LoadedModels models = ModelHub::loadModels(repo(version), {fileName}, hub, units, variant,
                                                         DownloadConfig::defaultConfig(), progressHandler);
    const auto it = models.find(fileName);
    return it == models.end() ? nullptr : it->second;
}

}  // namespace

fs::path AsrModels::download(std::optional<fs::path> directory, bool force, AsrModelVersion version,
                             ParakeetEncoderPrecision encoderPrecision, const ProgressHandler& progressHandler) {
    const fs::path target = directory.value_or(defaultCacheDirectory(version));
    asrModelsLogger().info("Downloading ASR models to: " + target.string());
    const fs::path hub = AsrModels::hubDirectory(target);
    const std::optional<std::string> variant = variantOf(version, encoderPrecision);

    if (force) {
        // Only the repository folder the files go to; a folder handed in under another name is
        // the caller's and stays.
        const fs::path repositoryFolder = repositoryDirectory(target, version);
        if (fs::exists(fs::symlink_status(repositoryFolder))) fs::remove_all(repositoryFolder);
    } else if (modelsExist(target, version, encoderPrecision)) {
        asrModelsLogger().info("ASR models already present at: " + target.string());
        return target;
    }

    const MLComputeUnits units = defaultConfiguration().computeUnits;
    std::vector<FileSpec> downloads;
    if (version == AsrModelVersion::tdtCtc110m) {
        downloads = {{std::string(preprocessorFileName(version)), units},
                     {std::string(decoderFileName(version)), units},
                     {std::string(jointFileName(version)), units}};
    } else {
        downloads = {{std::string(preprocessorFileName(version)), MLComputeUnits::cpuOnly},
                     {std::string(encoderFileName(version, encoderPrecision)), units},
                     {std::string(decoderFileName(version)), units},
                     {std::string(jointFileName(version)), units}};
    }
    for (const auto& spec : downloads) {
        ModelHub::loadModels(repo(version), {spec.fileName}, hub, spec.computeUnits, variant,
                             DownloadConfig::defaultConfig(), progressHandler);
    }
    ensureVocabularyDownloaded(version, encoderPrecision, target);
    asrModelsLogger().info("Successfully downloaded ASR models");
    return target;
}

void AsrModels::ensureVocabularyDownloaded(AsrModelVersion version, ParakeetEncoderPrecision,
                                           const fs::path& targetDir) {
    const fs::path url = vocabularyFileURL(version, repositoryDirectory(targetDir, version));
    if (fs::exists(url)) return;
    const std::string fileName(vocabularyFileName(version));
    asrModelsLogger().info("Vocabulary " + fileName + " missing after model download; fetching directly");
    const auto address = ModelRegistry::resolveModel(std::string(remotePath(repo(version))), fileName, "main");
    if (HFClient::offlineMode()) throw DownloadError::networkDisabled("fetchFile(" + fileName + ")");
    const std::vector<std::uint8_t> bytes =
        FileDownloader::fetchData(address, fileName, 4, 1.0, std::nullopt);
    fs::create_directories(url.parent_path());
    // Written beside the target under a fresh name and renamed, so a reader never sees half a file
    // and nothing is written through a link.
    const std::span<const std::uint8_t> part(bytes);
    if (const std::error_code ec = tavro::writeFileAtomically(url.string(), std::span(&part, 1), 0644))
        throw fs::filesystem_error("Could not write vocabulary", url, ec);
    asrModelsLogger().info("Downloaded vocabulary " + fileName + " (" + std::to_string(bytes.size() / 1024) + " KB)");
}

AsrModels AsrModels::load(const fs::path& directory, std::optional<MLModelConfiguration> configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<MLComputeUnits> encoderComputeUnits, const ProgressHandler& progressHandler) {
    asrModelsLogger().info("Loading ASR models from: " + directory.string());
    const MLModelConfiguration config = configuration.value_or(defaultConfiguration());
    const fs::path hub = AsrModels::hubDirectory(directory);
    const std::optional<std::string> variant = variantOf(version, encoderPrecision);

    std::map<std::string, ModelPtr> kept;
    for (const auto& spec : createModelSpecs(config, version, encoderPrecision, encoderComputeUnits)) {
        if (ModelPtr model = loadOne(version, spec.fileName, hub, spec.computeUnits, variant, progressHandler)) {
            kept[spec.fileName] = model;
            asrModelsLogger().info("Loaded " + spec.fileName + " with compute units: " + unitsName(spec.computeUnits));
        }
    }
    const auto keptModel = [&](std::string_view name) -> ModelPtr {
        const auto it = kept.find(std::string(name));
        return it == kept.end() ? nullptr : it->second;
    };
    AsrModels models;
    models.configuration = config;
    models.version = version;
    models.preprocessor = keptModel(preprocessorFileName(version));
    if (!models.preprocessor) throw AsrModelsError::loadingFailed("Failed to load preprocessor model");
    if (version != AsrModelVersion::tdtCtc110m) {
        models.encoder = keptModel(encoderFileName(version, encoderPrecision));
        if (!models.encoder) throw AsrModelsError::loadingFailed("Failed to load encoder model (required for split frontend)");
    }
    const std::string decoderName(decoderFileName(version));
    models.decoder = loadOne(version, decoderName, hub, config.computeUnits, variant, progressHandler);
    if (!models.decoder) throw AsrModelsError::loadingFailed("Failed to load decoder model");
    const std::string jointName(jointFileName(version));
    models.joint = loadOne(version, jointName, hub, config.computeUnits, variant, progressHandler);
    if (!models.joint) {
        throw AsrModelsError::loadingFailed(
            "Failed to load joint model " + jointName +
            (version == AsrModelVersion::v3
                 ? " (required for v3; delete the models directory to force a fresh download)"
                 : ""));
    }
    asrModelsLogger().info("Loaded " + jointName);

    if (version == AsrModelVersion::tdtCtc110m) {
        const fs::path local = hub / std::string(folderName(Repo::parakeetTdtCtc110m)) / "CtcHead.mlmodelc";
        if (fs::exists(local)) {
            try {
                MLModelConfiguration headConfig;
                headConfig.computeUnits = config.computeUnits;
                models.ctcHead = platform::coreml::MLModel::load(local, headConfig);
                asrModelsLogger().info("[Beta] Loaded CTC head model from local directory");
            } catch (const std::exception&) {
                asrModelsLogger().warning("CTC head model found but failed to load: " + local.string());
            }
        }
        if (!models.ctcHead) {
            try {
                ModelHub::LoadedModels head =
                    ModelHub::loadModels(Repo::parakeetCtc110m, {"CtcHead.mlmodelc"}, hub, config.computeUnits,
                                         std::nullopt, DownloadConfig::defaultConfig(), progressHandler);
                if (const auto it = head.find("CtcHead.mlmodelc"); it != head.end()) {
                    models.ctcHead = it->second;
                    asrModelsLogger().info("[Beta] Loaded CTC head model from HF repo");
                }
            } catch (const std::exception& e) {
                asrModelsLogger().warning(std::string("CTC head model not available: ") + e.what());
            }
        }
    }
    models.vocabulary = loadVocabulary(directory, version);
    requireUsableSet(models, std::string(vocabularyFileName(version)));
    asrModelsLogger().info("Successfully loaded all ASR models with optimized compute units");
    return models;
}

AsrModels AsrModels::loadFromCache(std::optional<MLModelConfiguration> configuration, AsrModelVersion version,
                                   std::optional<MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler) {
    return load(defaultCacheDirectory(version), std::move(configuration), version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::loadWithAutoRecovery(std::optional<fs::path> directory,
                                          std::optional<MLModelConfiguration> configuration,
                                          std::optional<MLComputeUnits> encoderComputeUnits,
                                          const ProgressHandler& progressHandler) {
    const fs::path folder = directory.value_or(MLModelConfigurationUtils::defaultModelsDirectory(Repo::parakeetV3));
    return load(folder, std::move(configuration), AsrModelVersion::v3, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

AsrModels AsrModels::downloadAndLoad(std::optional<fs::path> directory,
                                     std::optional<MLModelConfiguration> configuration, AsrModelVersion version,
                                     ParakeetEncoderPrecision encoderPrecision,
                                     std::optional<MLComputeUnits> encoderComputeUnits,
                                     const ProgressHandler& progressHandler) {
    const fs::path folder = download(std::move(directory), false, version, encoderPrecision, progressHandler);
    return load(folder, std::move(configuration), version, encoderPrecision, encoderComputeUnits, progressHandler);
}

}  // namespace vocalith
