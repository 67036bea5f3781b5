#include "BatchModelAcquisition.hpp"

#include "models/ModelHub.hpp"
#include "models/ParakeetEncoderPrecision.hpp"

namespace vocalith_run {

namespace {

using vocalith::AsrModels;
using vocalith::AsrModelVersion;
constexpr auto kPrecision = vocalith::ParakeetEncoderPrecision::int8;

}  // namespace

std::filesystem::path downloadBatchModels(const std::filesystem::path& directory, bool force, AsrModelVersion version) {
    const std::filesystem::path repoFolder = AsrModels::repositoryDirectory(directory, version);
    if (!force && AsrModels::modelsExist(directory, version, kPrecision)) return repoFolder;
    // The hub writes the repository into <parent>/<repository folder>, which is repoFolder.
    vocalith::ModelHub::download(vocalith::repo(version), repoFolder.parent_path(), std::nullopt,
                                 vocalith::requiredModelNames(version, kPrecision));
    return repoFolder;
}

AsrModels loadBatchModels(const std::filesystem::path& directory, AsrModelVersion version) {
    return AsrModels::loadLocal(AsrModels::repositoryDirectory(directory, version), version, std::nullopt, kPrecision,
                                std::nullopt);
}

AsrModels loadBatchModelsFromCache(AsrModelVersion version) {
    return loadBatchModels(AsrModels::defaultCacheDirectory(version), version);
}

}  // namespace vocalith_run
