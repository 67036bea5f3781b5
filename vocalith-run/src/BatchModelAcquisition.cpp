#include "BatchModelAcquisition.hpp"

#include "models/ParakeetEncoderPrecision.hpp"

namespace vocalith_run {

namespace {

using vocalith::AsrModels;
using vocalith::AsrModelVersion;
constexpr auto kPrecision = vocalith::ParakeetEncoderPrecision::int8;

}  // namespace

std::filesystem::path downloadBatchModels(const std::filesystem::path& directory, bool force, AsrModelVersion version) {
    return AsrModels::download(directory, force, version, kPrecision);
}

AsrModels loadBatchModels(const std::filesystem::path& directory, AsrModelVersion version) {
    return AsrModels::load(directory, std::nullopt, version, kPrecision);
}

AsrModels loadBatchModelsFromCache(AsrModelVersion version) { return AsrModels::loadFromCache(std::nullopt, version); }

}  // namespace vocalith_run
