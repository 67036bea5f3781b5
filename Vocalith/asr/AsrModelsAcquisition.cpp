// Obtaining a batch model set: from its folder, from the package cache, or from the model hub.
#include "asr/AsrModels.hpp"
#include "models/ModelHub.hpp"

namespace vocalith {

std::filesystem::path AsrModels::download(const std::filesystem::path& url, bool force, AsrModelVersion version,
                                          ParakeetEncoderPrecision encoderPrecision,
                                          const ProgressHandler& progressHandler) {
    const auto folder = repositoryDirectory(url, version);
    if (!force && modelsExist(url, version, encoderPrecision)) return folder;
    ModelHub::download(repo(version), folder.parent_path(), std::nullopt, {}, DownloadConfig::defaultConfig(),
                       progressHandler);
    return folder;
}

AsrModels AsrModels::load(const std::filesystem::path& url,
                          std::optional<platform::coreml::MLModelConfiguration> configuration,
                          AsrModelVersion version, ParakeetEncoderPrecision encoderPrecision,
                          std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                          const ProgressHandler&) {
    return loadLocal(repositoryDirectory(url, version), version, std::move(configuration), encoderPrecision,
                     encoderComputeUnits);
}

AsrModels AsrModels::loadFromCache(std::optional<platform::coreml::MLModelConfiguration> configuration,
                                   AsrModelVersion version,
                                   std::optional<platform::coreml::MLComputeUnits> encoderComputeUnits,
                                   const ProgressHandler& progressHandler) {
    return load(defaultCacheDirectory(version), std::move(configuration), version, ParakeetEncoderPrecision::int8,
                encoderComputeUnits, progressHandler);
}

}  // namespace vocalith
