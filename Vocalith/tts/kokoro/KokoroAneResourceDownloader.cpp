#include "tts/kokoro/KokoroAneResourceDownloader.hpp"

#include <system_error>
#include <vector>

#include "models/AssetDownloader.hpp"
#include "models/DownloadConfig.hpp"
#include "models/HFClient.hpp"
#include "models/ModelHub.hpp"
#include "models/ModelRegistry.hpp"
#include "models/SynthesisModelNames.hpp"
#include "tts/kokoro/KokoroAneCacheEntry.hpp"
#include "tts/kokoro/KokoroAneConstants.hpp"
#include "tts/kokoro/KokoroAneError.hpp"
#include "tts/kokoro/KokoroAneModelCacheMigrationCoordinator.hpp"
#include "tts/kokoro/KokoroAneResourceDownloaderLog.hpp"
#include "tts/kokoro/KokoroAneVoicePack.hpp"
#include "tts/textfront/TtsCacheDirectory.hpp"
#include "tts/textfront/UnicodeText.hpp"

namespace vocalith {

namespace fs = std::filesystem;
using Path = KokoroAneResourceDownloader::Path;

namespace {

// The hub account the model lines name.
constexpr const char* hubHandle = "Zorvex";
constexpr std::size_t voicePackBytes = static_cast<std::size_t>(KokoroAneConstants::voicePackRows) *
                                       KokoroAneConstants::voicePackCols * 4;

const ModelNames::NameSet& requiredNames(KokoroAneVariant variant) {
    switch (variant) {
        case KokoroAneVariant::mandarin: return ModelNames::KokoroAne::requiredModelsZh();
        case KokoroAneVariant::japanese: return ModelNames::KokoroAne::requiredModelsJa();
        default: return ModelNames::KokoroAne::requiredModels();
    }
}

std::vector<std::string> knownVoiceList(KokoroAneVariant variant) {
    std::vector<std::string> out;
    for (auto v : knownVoices(variant)) out.emplace_back(v);
    return out;
}

}  // namespace

const AppLogger& kokoroAneDownloaderLogger() {
    static const AppLogger logger("KokoroAneResourceDownloader");
    return logger;
}

Path KokoroAneResourceDownloader::modelsRoot(const Folder& directory) {
    if (directory) return *directory;
    return TtsCacheDirectory::ensure() / std::string(modelsSubdirectory);
}

Path KokoroAneResourceDownloader::repositoryDirectory(KokoroAneVariant variant, const Folder& directory) {
    return modelsRoot(directory) / std::string(folderName(repo(variant)));
}

Path KokoroAneResourceDownloader::ensureModels(KokoroAneVariant variant, const Folder& directory,
                                               const ProgressHandler& progress) {
    const Path root = modelsRoot(directory);
    const Path repoFolder = repositoryDirectory(variant, root);
    const auto& required = requiredNames(variant);
    KokoroAneModelCacheMigrationCoordinator::shared().repairIfNeeded(repo(variant), root, repoFolder, progress);

    bool complete = true;
    for (const auto& name : required) complete = complete && kokoroAneCacheEntryPresent(repoFolder / name);
    const auto& log = kokoroAneDownloaderLogger();
    const std::string label = std::string(hubHandle) + " Kokoro models (" + std::string(rawValue(variant)) + ")";
    if (complete) {
        log.info(label + " found in cache at " + repoFolder.string());
        return repoFolder;
    }
    log.info("Downloading " + label + " from HuggingFace...");
    ModelHub::download(repo(variant), root, std::nullopt, {}, DownloadConfig::defaultConfig(), progress);
    return repoFolder;
}

std::string KokoroAneResourceDownloader::sanitizedVoiceName(const std::string& voice) {
    std::u32string kept;
    for (char32_t c : UnicodeText::scalars(voice))
        if (UnicodeText::isLetter(c) || UnicodeText::isNumeric(c) || c == U'_') kept.push_back(c);
    return UnicodeText::utf8(kept);
}

Path KokoroAneResourceDownloader::ensureVoicePack(const std::string& voice, const Path& repoDirectory,
                                                  KokoroAneVariant variant) {
    const std::string name = sanitizedVoiceName(voice);
    if (name.empty()) throw KokoroAneError::downloadFailed("Invalid voice name: " + voice);
    const std::string relative = (useVoicesSubdir(variant) ? "voices/" : "") + name + ".bin";
    const Path target = repoDirectory / relative;
    if (kokoroAneCacheEntryPresent(target)) return target;
    if (!kokoroAneCacheEntryPresent(target.parent_path())) fs::create_directories(target.parent_path());

    const auto& log = kokoroAneDownloaderLogger();
    const std::string variantName(rawValue(variant));
    log.info("Downloading voice pack '" + name + "' (" + variantName + ") from HuggingFace...");
    const Repo r = repo(variant);
    const std::string repoPath(remotePath(r));
    const auto sub = subPath(r);
    const std::string remote = sub ? std::string(*sub) + "/" + relative : relative;

    // A missing or wrong-sized raw pack is not the end: the shared folder also has JSON packs.
    std::optional<std::vector<std::uint8_t>> raw;
    try {
        const auto url = ModelRegistry::resolveModel(repoPath, remote, "main");
        raw = AssetDownloader::fetchData(url, name + " voice pack", HFClient::session(), log);
    } catch (const std::exception&) {
        raw.reset();
    }
    if (raw && raw->size() == voicePackBytes) {
        AssetDownloader::defaultDataWriter(*raw, target);
        log.info("Downloaded voice pack '" + name + "' (" + std::to_string(raw->size() / 1024) + " KB)");
        return target;
    }

    if (r == Repo::kokoroAne) {
        std::optional<KokoroAneVoicePack> pack;
        std::size_t jsonBytes = 0;
        try {
            const auto url = ModelRegistry::resolveModel(repoPath, "voices/" + name + ".json", "main");
            const auto json = AssetDownloader::fetchData(url, name + " voice pack (json)", HFClient::session(), log);
            jsonBytes = json.size();
            pack.emplace(KokoroAneVoicePack::loadFromJSON(json));
        } catch (const std::exception&) {
            pack.reset();
        }
        if (pack) {
            AssetDownloader::defaultDataWriter(pack->binaryData(), target);
            log.info("Converted voice pack '" + name + "' from voices/" + name + ".json (" +
                     std::to_string(jsonBytes / 1024) + " KB → 510 KB)");
            return target;
        }
    }
    throw KokoroAneError::voiceNotFound(voice, variant, knownVoiceList(variant));
}

}  // namespace vocalith
