#include "tts/inflect/InflectResourceDownloader.hpp"

#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/inflect/InflectError.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith::InflectResourceDownloader {

namespace fs = std::filesystem;

namespace {
const AppLogger& logger() {
    static const AppLogger instance("InflectResourceDownloader");
    return instance;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}
}  // namespace

fs::path ensureModels(InflectVariant variant, const std::optional<fs::path>& directory,
                      const ProgressHandler& progressHandler) {
    const fs::path root = directory ? *directory : defaultCacheRoot();
    const Repo repository = repo(variant);
    const fs::path repoDir = root / std::string(folderName(repository));
    bool complete = true;
    for (const std::string& name : ModelNames::Inflect::requiredModels()) {
        std::error_code ec;
        if (!fs::exists(repoDir / name, ec)) {
            complete = false;
            break;
        }
    }
    const std::string raw(rawValue(variant));
    if (!complete) {
        logger().info("Downloading Inflect " + raw + " CoreML models from HuggingFace\u2026");
        try {
            ModelHub::download(repository, root, std::nullopt, {}, DownloadConfig::defaultConfig(), progressHandler);
        } catch (const std::exception& error) {
            throw InflectError::downloadFailed(error.what());
        }
    } else {
        logger().info("Inflect " + raw + " models found in cache at " + repoDir.string());
    }
    return repoDir;
}

}  // namespace vocalith::InflectResourceDownloader
