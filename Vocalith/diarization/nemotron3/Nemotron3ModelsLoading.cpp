// Loading the Nemotron-3 bundle from a folder or from the model cache.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <span>
#include <cerrno>
#include <iterator>

#include "coreml/MLModel.hpp"
#include "diarization/ModelLoading.hpp"
#include "diarization/nemotron3/Nemotron3Error.hpp"
#include "diarization/nemotron3/Nemotron3Models.hpp"
#include "diarization/offline/ProfilingLog.hpp"
#include "models/DiarizationModelNames.hpp"
#include "models/ModelCache.hpp"
#include "models/ModelHub.hpp"
#include "models/TextUtils.hpp"
#include "runtime/AppLogger.hpp"
#include "runtime/CompiledModelCopy.hpp"
#include "tavro/AtomicFile.hpp"
#include "tavro/InputFile.hpp"
#include "tavro/Trim.hpp"

namespace vocalith {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kProjectionBytes = 1024u * 512u * 4u;

const AppLogger& logger() {
    static const AppLogger instance("Nemotron3Models");
    return instance;
}

// The file's bytes; nothing when there is no such file. A path there that cannot be read (a
// folder, a pipe, a device, a file too large) is refused naming it.
std::optional<std::vector<std::uint8_t>> readBytes(const fs::path& path, const tavro::InputKind& kind) {
    try {
        const std::string bytes = tavro::readInputFile(path, kind);
        return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
    } catch (const tavro::InputFileError& e) {
        if (e.reason() == tavro::InputFileError::Reason::cannotOpen && e.errorNumber() == ENOENT) return std::nullopt;
        throw Nemotron3Error::modelLoadFailed(e.what());
    }
}

std::vector<float> littleEndianFloats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t u = static_cast<std::uint32_t>(bytes[4 * i]) | (static_cast<std::uint32_t>(bytes[4 * i + 1]) << 8) |
                                (static_cast<std::uint32_t>(bytes[4 * i + 2]) << 16) |
                                (static_cast<std::uint32_t>(bytes[4 * i + 3]) << 24);
        std::memcpy(&out[i], &u, 4);
    }
    return out;
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// A cached bundle counts only when every file it needs is there and no download of it was cut
// short; a bundle holding just its marker file would otherwise never be fetched again.
bool bundleComplete(const fs::path& modelURL) {
    if (!present(modelURL / "model.onnx")) return false;
    if (!ModelCache::incompleteFiles(modelURL.parent_path(), {modelURL.filename().string()}).empty()) return false;
    return !ModelCache::hasUnfinishedDownload(modelURL);
}

}  // namespace

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& directory,
                                      platform::coreml::MLComputeUnits computeUnits) {
    return load(config, directory / config.modelFileName, directory, computeUnits);
}

Nemotron3Models Nemotron3Models::load(const Nemotron3Config& config, const fs::path& modelURL,
                                      const fs::path& assetsDirectory, platform::coreml::MLComputeUnits computeUnits) {
    const auto start = std::chrono::steady_clock::now();
    platform::coreml::MLModelConfiguration configuration;
    configuration.computeUnits = computeUnits;
    std::shared_ptr<const platform::coreml::MLModel> model;
    if (present(modelURL)) {
        model = platform::coreml::MLModel::load(modelURL, configuration);
    } else {
        fs::path package = modelURL;
        package.replace_extension("mlpackage");
        if (!present(package))
            throw Nemotron3Error::modelLoadFailed("Neither " + config.modelFileName + " nor its .mlpackage found at " +
                                                  modelURL.parent_path().string());
        model = loadCompiledCopy(package, configuration);
    }

    Assets assets = readAssets(config, assetsDirectory);
    const double elapsed = diarizer_models::secondsSince(start);
    logger().info("Loaded " + config.modelFileName + " in " + formatNumber("%.2f", elapsed) + "s");
    return Nemotron3Models(config, std::move(model), std::move(assets.silenceEmbedding),
                           std::move(assets.preEncodeProjection), elapsed);
}

Nemotron3Models::Assets Nemotron3Models::readAssets(const Nemotron3Config& config, const fs::path& assetsDirectory) {
    const auto silenceBytes = readBytes(assetsDirectory / ModelNames::Nemotron3::silenceEmbeddingFile, tavro::input_kind::model);
    if (!silenceBytes)
        throw Nemotron3Error::modelLoadFailed("Missing learnable_sil_emb.bin in " + assetsDirectory.string());
    const std::size_t floatsRead = silenceBytes->size() / 4;
    if (floatsRead != static_cast<std::size_t>(Nemotron3Config::preEncoderDims))
        throw Nemotron3Error::modelLoadFailed("learnable_sil_emb.bin has " + std::to_string(floatsRead) +
                                              " floats, expected " + std::to_string(Nemotron3Config::preEncoderDims));
    Assets assets;
    assets.silenceEmbedding = littleEndianFloats(*silenceBytes);
    if (config.splitGraph) {
        const auto bytes = readBytes(assetsDirectory / ModelNames::Nemotron3::preEncodeProjectionFile, tavro::input_kind::model);
        if (!bytes || bytes->size() != kProjectionBytes)
            throw Nemotron3Error::modelLoadFailed(
                "Split-graph mode requires pre_encode_proj_t.bin ([1024,512] fp32) in " + assetsDirectory.string());
        assets.preEncodeProjection = littleEndianFloats(*bytes);
    }
    return assets;
}

void Nemotron3Models::discardStaleCache(const fs::path& repoFolder) {
    if (!present(repoFolder)) return;
    std::string marker;
    bool readable = false;
    try {
        if (auto bytes = readBytes(repoFolder / ModelNames::Nemotron3::weightsVersionFile, tavro::input_kind::metadata)) {
            marker = std::string(tavro::trimmedAscii(std::string(bytes->begin(), bytes->end())));
            readable = true;
        }
    } catch (const Nemotron3Error& e) {
        logger().warning(e.what());  // a marker that cannot be read is an earlier release's
    }
    if (readable && marker == ModelNames::Nemotron3::weightsVersion) return;
    logger().info("Cached Nemotron 3 models are from " + (readable ? marker : std::string("an earlier release")) +
                  "; replacing with " + std::string(ModelNames::Nemotron3::weightsVersion) + ".");
    fs::remove_all(repoFolder);  // throws the file system's error
}

Nemotron3Models Nemotron3Models::loadFromHuggingFace(const Nemotron3Config& config,
                                                     const std::optional<fs::path>& cacheDirectory,
                                                     platform::coreml::MLComputeUnits computeUnits,
                                                     const ProgressHandler& progressHandler) {
    const fs::path root = diarizer_models::modelsRoot(cacheDirectory);
    const fs::path repoFolder = root / "nemotron-3-diarization";
    const std::string modelPath = std::string(config.hubSubdirectory()) + "/" + config.modelFileName;
    const fs::path modelURL = repoFolder / modelPath;
    discardStaleCache(repoFolder);

    if (!bundleComplete(modelURL)) {
        logger().info("Downloading " + modelPath + " from " + std::string(rawValue(Repo::nemotron3Diarization)) + "...");
        ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, modelPath, repoFolder,
                                       DownloadConfig::defaultConfig(), progressHandler);
    }
    std::vector<std::string> missing;
    auto need = [&](std::string_view name) {
        if (!present(repoFolder / name)) missing.emplace_back(name);
    };
    need(ModelNames::Nemotron3::silenceEmbeddingFile);
    if (config.splitGraph) need(ModelNames::Nemotron3::preEncodeProjectionFile);
    if (!missing.empty()) {
        ModelHub::downloadSubdirectory(Repo::nemotron3Diarization, "", repoFolder, DownloadConfig::defaultConfig(), {},
                                       [&](const std::string& path) {
                                           const std::string name = fs::path(path).filename().string();
                                           return std::find(missing.begin(), missing.end(), name) == missing.end();
                                       });
    }
    const std::string text = std::string(ModelNames::Nemotron3::weightsVersion) + "\n";
    const std::span<const std::uint8_t> part(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    const std::span<const std::uint8_t> parts[] = {part};
    (void)tavro::writeFileAtomically((repoFolder / ModelNames::Nemotron3::weightsVersionFile).string(), parts, 0644);
    return load(config, modelURL, repoFolder, computeUnits);
}

}  // namespace vocalith
