#include "tts/luxtts/LuxTtsResourceDownloader.hpp"

#include "models/ModelHub.hpp"
#include "models/Repo.hpp"
#include "models/SynthesisModelNames.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/luxtts/LuxTtsError.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith::LuxTtsResourceDownloader {

namespace fs = std::filesystem;

namespace {

const AppLogger& downloaderLogger() {
    static const AppLogger logger("LuxTtsResourceDownloader");
    return logger;
}

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(root)) fs::create_directories(root);
    return root;
}

}  // namespace

fs::path ensureModels(const std::optional<fs::path>& directory, const std::string& variant,
                      const ProgressHandler& progressHandler) {
    const fs::path base = directory ? *directory : defaultCacheRoot();
    const fs::path repoDir = base / std::string(folderName(Repo::luxtts));
    bool complete = true;
    for (const auto& file : ModelNames::LuxTts::requiredFiles(variant)) {
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(repoDir / file, ec))) {
            complete = false;
            break;
        }
    }
    if (complete) {
        downloaderLogger().info("LuxTTS assets found in cache at " + repoDir.string());
        return repoDir;
    }
    downloaderLogger().info("Downloading LuxTTS CoreML assets (" + variant + "/) from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::luxtts, base, variant, {}, DownloadConfig::defaultConfig(), progressHandler);
    } catch (const std::exception& e) {
        throw LuxTtsError::downloadFailed(e.what());
    }
    return repoDir;
}

}  // namespace vocalith::LuxTtsResourceDownloader
