#include "tts/supertonic3/Supertonic3ResourceDownloader.hpp"

#include <exception>

#include "models/DownloadConfig.hpp"
#include "models/ModelHub.hpp"
#include "models/Repo.hpp"
#include "runtime/AppLogger.hpp"
#include "tts/supertonic3/Supertonic3Error.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"

namespace vocalith::Supertonic3ResourceDownloader {

namespace fs = std::filesystem;

namespace {
const AppLogger& logger() {
    static const AppLogger instance("Supertonic3ResourceDownloader");
    return instance;
}

const DownloadConfig& downloadConfig() { return DownloadConfig::defaultConfig(); }

fs::path defaultCacheRoot() {
    const fs::path root = TtsCacheDirectory::ensure() / "Models";
    if (!fs::exists(fs::symlink_status(root))) fs::create_directories(root);
    return root;
}

fs::path baseFolder(const Directory& directory) { return directory ? *directory : defaultCacheRoot(); }
fs::path repoIn(const fs::path& base) { return base / std::string(folderName(Repo::supertonic3)); }
}  // namespace

fs::path ensureModels(const Directory& directory, const std::optional<std::string>& veVariant,
                      const ProgressHandler& progressHandler) {
    const fs::path base = baseFolder(directory);
    const fs::path repo = repoIn(base);
    const auto required = ModelNames::Supertonic3::requiredFiles(
        veVariant ? std::optional<std::string_view>(*veVariant) : std::nullopt);
    bool complete = true;
    for (const auto& path : required) {
        std::error_code ec;
        if (!fs::exists(repo / path, ec)) {
            complete = false;
            break;
        }
    }
    if (complete) {
        logger().info("Supertonic-3 assets found in cache at " + repo.string());
        return repo;
    }
    logger().info("Downloading Supertonic-3 CoreML assets from HuggingFace\u2026");
    try {
        ModelHub::download(Repo::supertonic3, base, veVariant, {}, downloadConfig(), progressHandler);
    } catch (const std::exception& e) {
        throw Supertonic3Error::downloadFailed(e.what());
    }
    return repo;
}

fs::path downloadVoiceStyle(Supertonic3Voice voice, const Directory& directory, const ProgressHandler& progressHandler) {
    const fs::path repo = repoIn(baseFolder(directory));
    const std::string raw(rawValue(voice));
    const std::string relative = fileName(voice);
    const fs::path file = repo / relative;
    std::error_code ec;
    if (fs::exists(file, ec)) {
        logger().info("Supertonic-3 voice " + raw + " found in cache");
        return file;
    }
    logger().info("Downloading Supertonic-3 voice " + raw + " from HuggingFace\u2026");
    try {
        ModelHub::downloadSubdirectory(Repo::supertonic3, "voice_styles", repo, downloadConfig(), progressHandler,
                                       [relative](const std::string& path) { return path != relative; });
    } catch (const std::exception& e) {
        throw Supertonic3Error::downloadFailed("voice " + raw + ": " + e.what());
    }
    if (!fs::exists(file, ec)) throw Supertonic3Error::downloadFailed("voice " + raw + " missing after download");
    return file;
}

Supertonic3VoiceStyle loadVoiceStyle(Supertonic3Voice voice, const Directory& directory,
                                     const ProgressHandler& progressHandler) {
    return Supertonic3VoiceStyle::load(downloadVoiceStyle(voice, directory, progressHandler));
}

}  // namespace vocalith::Supertonic3ResourceDownloader
