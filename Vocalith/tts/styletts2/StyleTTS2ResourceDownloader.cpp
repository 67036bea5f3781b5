#include "tts/styletts2/StyleTTS2ResourceDownloader.hpp"

#include <string>

#include "models/AssetDownloader.hpp"
#include "models/HFClient.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/styletts2/StyleTTS2Error.hpp"
#include "tts/textfront/G2PModel.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith::StyleTTS2ResourceDownloader {

namespace fs = std::filesystem;

namespace {

constexpr const char* styleTTS2Folder = "styletts2";
constexpr const char* kokoroFolder = "kokoro";
constexpr const char* lexiconFile = "us_lexicon_cache.json";
constexpr const char* lexiconRepo = "Zorvex/kokoro-82m-coreml";

const AppLogger& logger() {
    static const AppLogger instance("StyleTTS2ResourceDownloader");
    return instance;
}

bool allPresent(const fs::path& folder, const ModelNames::NameSet& names) {
    std::error_code ec;
    for (const auto& name : names)
        if (!fs::exists(folder / std::string(name), ec)) return false;
    return true;
}

}  // namespace

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    fs::create_directories(root);
    return root;
}

fs::path ensureDefaultModels(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const fs::path folder = base / styleTTS2Folder;
    if (allPresent(folder, ModelNames::StyleTTS2::requiredModels())) {
        logger().info("StyleTTS2 default models found in cache at " + folder.string());
        return folder;
    }
    logger().info("Downloading StyleTTS2 LibriTTS models (iteration_3) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::styletts2, base, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(error.what());
    }
    return folder;
}

void ensureBucket(std::int64_t t, const fs::path& styleTTS2Directory) {
    const auto names = ModelNames::StyleTTS2::bucketModels(t);
    if (names.empty()) throw StyleTTS2Error::noBucketAvailable(t);
    std::size_t missing = 0;
    std::error_code ec;
    for (const auto& name : names)
        if (!fs::exists(styleTTS2Directory / std::string(name), ec)) ++missing;
    if (missing == 0) return;
    logger().info("Fetching StyleTTS2 bucket T=" + std::to_string(t) + " (" + std::to_string(missing) + " bundles)");
    const fs::path base = styleTTS2Directory.parent_path();
    try {
        ModelHub::download(Repo::styletts2, base, "t" + std::to_string(t), {}, DownloadConfig::defaultConfig());
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed("bucket T=" + std::to_string(t) + " \u2014 " + error.what());
    }
}

void ensureG2PAssets(const std::optional<fs::path>& directory, const ProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    if (allPresent(base / kokoroFolder, ModelNames::G2P::requiredModels())) return;
    logger().info("Downloading kokoro G2P CoreML assets (g2p-only variant) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::kokoro, base, std::string("g2p-only"), {}, DownloadConfig::defaultConfig(),
                           progressHandler);
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(std::string("kokoro G2P assets: ") + error.what());
    }
}

fs::path ensureLexiconCache(const std::optional<fs::path>& directory) {
    const fs::path folder = (directory ? *directory : defaultCacheRoot()) / kokoroFolder;
    fs::create_directories(folder);
    const fs::path file = folder / lexiconFile;
    std::error_code ec;
    if (fs::exists(file, ec)) return folder;
    try {
        AssetDownloader::Descriptor descriptor;
        descriptor.description = lexiconFile;
        descriptor.remoteURL = ModelRegistry::resolveModel(lexiconRepo, lexiconFile, "main");
        descriptor.destinationURL = file;
        descriptor.skipIfExists = true;
        descriptor.transferMode = AssetDownloader::TransferMode::data(AssetDownloader::defaultDataWriter);
        AssetDownloader::ensure(descriptor, HFClient::session(), logger());
    } catch (const std::exception& error) {
        throw StyleTTS2Error::downloadFailed(std::string(lexiconFile) + ": " + error.what());
    }
    return folder;
}

fs::path ensureEnglishFrontEnd(const std::optional<fs::path>& directory) {
    ensureG2PAssets(directory);
    const fs::path kokoroDirectory = ensureLexiconCache(directory);
    // With a caller's folder, the word reader comes from where it was downloaded.
    if (directory) {
        G2PModel::shared().ensureModelsAvailable(kokoroDirectory);
    } else {
        G2PModel::shared().ensureModelsAvailable();
    }
    return kokoroDirectory;
}

}  // namespace vocalith::StyleTTS2ResourceDownloader
